#include "platform/engine/internal/data_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "platform/engine/error.h"
#include "platform/engine/internal/byte_runs.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/pager.h"

namespace pdx {
namespace {

// Blocks read by one system call on a miss that continues the previous
// one (a walk along the file); a miss elsewhere (a lookup) reads its block
// alone, so that random reads of a large table do not drag in and evict
// 31 blocks each.  A file read at random (see Load's score) reads the block
// after a miss alone too: a lookup that then needs the next block (an index
// block split in two, whose neighbour's link changes) is no walk.
constexpr int kReadAhead = 32;
// How much of the file one write of a bulk load, or one read of a
// whole-file scan, takes.
constexpr size_t kChunkBytes = 1u << 20;

int16_t GetS16(const char* p) {
  return static_cast<int16_t>(GetU16(p));
}

// A file whose misses fall at random (lookups) may grow beyond its own
// cache limit while the caches of all open files together stay within this
// budget; a file read along its chain keeps to its own limit, so that a long
// walk does not push the lookups' blocks out.
constexpr size_t kSharedCacheBudget = 48u << 20;

// Bounds the score of random misses (see Load).
constexpr int kRandomScoreMax = 64;

// Blocks a burst of lookups frees when the shared budget is exceeded.
constexpr size_t kLookupEvictions = 8;

}  // namespace

std::unique_ptr<DataFile> DataFile::Open(Env* env, const std::string& path, bool writable) {
  std::unique_ptr<File> file = env->Open(path, writable ? OpenMode::kReadWrite : OpenMode::kRead);
  uint64_t size = file->Size();
  std::string bytes = ReadHeaderBytes(*file, path, size);
  Header header = ParseHeader(path, bytes, size);
  header.raw.resize(header.header_size);
  return std::unique_ptr<DataFile>(new DataFile(std::move(file), std::move(header), writable));
}

std::unique_ptr<DataFile> DataFile::Create(Env* env, const std::string& path, Header header) {
  std::unique_ptr<File> file = env->Open(path, OpenMode::kCreate);
  std::unique_ptr<DataFile> df(new DataFile(std::move(file), std::move(header), true));
  df->dirty_header_ = true;
  df->written_raw_.clear();  // the file is empty: the header is written whole
  df->Flush();
  return df;
}

DataFile::DataFile(std::unique_ptr<File> file, Header header, bool writable)
    : file_(std::move(file)),
      door_(file_.get()),
      header_(std::move(header)),
      writable_(writable),
      cache_(static_cast<size_t>(header_.block_size())) {
  file_size_ = file_->Size();
  written_raw_ = header_.raw;
}

DataFile::~DataFile() = default;

void DataFile::RequireWritable() {
  if (!writable_) FailFile(ErrorKind::kInvalid, path(), "file is open for reading only");
}

void DataFile::BadBlockNumber(uint16_t n) {
  Corrupt(path(), "reference to block " + std::to_string(n) + " outside the file's " +
                      std::to_string(header_.total_blocks) + " blocks");
}

void DataFile::Load(uint16_t first) {
  const int bs = header_.block_size();
  const bool sequential = first == next_sequential_;
  const int read_ahead = sequential && random_score_ <= kRandomScoreMax / 4 ? kReadAhead : 1;
  int count = 1;
  while (count < read_ahead && first + count <= header_.total_blocks &&
         cache_.Find(static_cast<uint16_t>(first + count)) == nullptr) {
    ++count;
  }
  // Read-ahead blocks go in first, so that the block asked for is the most
  // recently used one and survives the eviction below.  The blocks are read
  // straight into their entries.
  char* bufs[kReadAhead];
  for (int k = count - 1; k >= 0; --k) bufs[k] = cache_.Insert(static_cast<uint16_t>(first + k));
  try {
    const size_t pieces = static_cast<size_t>(count);
    size_t got =
        file_->ReadScattered(header_.BlockOffset(first), bufs, pieces, static_cast<size_t>(bs));
    // A file may end part-way into its last block: the missing bytes read as
    // zero.  Not inside the records its head counts: those were cut off.
    for (size_t k = got / bs; k < pieces; ++k) {
      const size_t from = k == got / bs ? got % bs : 0;
      if (from >= kBlockHeaderSize) {
        const int last = GetS16(bufs[k] + 4);
        if (last >= 0 && static_cast<size_t>(kBlockHeaderSize + last + record_size()) > from) {
          Corrupt(path(), "the file ends inside block " + std::to_string(first + k) +
                              ", before the end of its records");
        }
      }
      std::memset(bufs[k] + from, 0, bs - from);
    }
  } catch (...) {
    for (int k = 0; k < count; ++k) cache_.Erase(static_cast<uint16_t>(first + k));
    throw;
  }
  next_sequential_ = static_cast<uint16_t>(first + count);
  // Lookups now and then miss on the block after the previous miss (an
  // index block split in two reads its neighbour): a score, not the last
  // miss alone, says whether the file is read at random, and only a miss
  // that continues a miss that continued one lowers it.
  if (!sequential) {
    random_score_ = std::min(random_score_ + 1, kRandomScoreMax);
  } else if (previous_sequential_) {
    random_score_ = std::max(random_score_ - kRandomScoreMax / 8, 0);
  }
  previous_sequential_ = sequential;
  Evict(random_score_ > kRandomScoreMax / 4);
}

void DataFile::Evict(bool random) {
  const size_t bs = static_cast<size_t>(header_.block_size());
  if (cache_.bytes() <= cache_limit_) return;
  if (random && BlockCache::SharedBytes() <= kSharedCacheBudget) return;
  // A walk drops half its blocks at once; lookups drop a few, the least
  // recently used, until the shared budget has some room again.
  auto done = [&] {
    if (cache_.bytes() <= cache_limit_ / 2) return true;
    return random && (cache_.bytes() <= cache_limit_ ||
                      BlockCache::SharedBytes() + kLookupEvictions * bs <= kSharedCacheBudget);
  };
  bool written = false;
  // The most recently used block always stays: the caller is about to use it.
  while (!done() && cache_.count() > 1) {
    uint16_t victim = cache_.oldest();
    if (cache_.IsDirty(victim) && !written) {
      WriteDirtyBlocks();
      written = true;
    }
    cache_.Erase(victim);
  }
}

const char* DataFile::Block(uint16_t n) {
  return LoadedBlock(n);
}

char* DataFile::LoadedBlock(uint16_t n) {
  CheckBlockNumber(n);
  char* data = cache_.Find(n);
  if (data == nullptr) {
    Load(n);
    return cache_.Find(n);
  }
  cache_.Touch(n);
  return data;
}

char* DataFile::MutableBlock(uint16_t n) {
  RequireWritable();
  char* data = LoadedBlock(n);
  cache_.MarkChanging(n);
  if (!logged_blocks_.empty()) ForgetLoggedRuns(n);
  return data;
}

void DataFile::ForgetLoggedRuns(uint16_t n) {
  std::erase_if(logged_blocks_, [n](const LoggedBlock& l) { return l.block == n; });
}

char* DataFile::NewBlockBuffer(uint16_t n) {
  const int bs = header_.block_size();
  char* data = cache_.Find(n);
  if (data == nullptr) {
    // Room first (a long run of appends would otherwise keep every block
    // it made), then the new block, which the caller is about to fill.
    Evict(random_score_ > kRandomScoreMax / 4);
    data = cache_.Insert(n);
    MarkDirty(n);  // what the file holds there is not known: written whole
  } else {
    cache_.Touch(n);
    cache_.MarkChanging(n);
  }
  if (!logged_blocks_.empty()) ForgetLoggedRuns(n);
  std::memset(data, 0, bs);
  return data;
}

void DataFile::ScanBlocks(const std::function<void(uint16_t, const char*)>& visit) {
  const size_t bs = static_cast<size_t>(header_.block_size());
  const uint32_t total = header_.total_blocks;
  const uint32_t per_read = static_cast<uint32_t>(std::max<size_t>(1, kChunkBytes / bs));
  std::vector<char> buf(static_cast<size_t>(std::min(per_read, std::max<uint32_t>(total, 1))) * bs);
  for (uint32_t first = 1; first <= total; first += per_read) {
    const uint32_t n = std::min(per_read, total - first + 1);
    const size_t want = n * bs;
    const size_t got =
        file_->Read(header_.BlockOffset(static_cast<uint16_t>(first)), want, buf.data());
    // A file may end part-way into its blocks: the missing bytes read as zero.
    if (got < want) std::memset(buf.data() + got, 0, want - got);
    for (uint32_t k = 0; k < n; ++k) {
      const uint16_t b = static_cast<uint16_t>(first + k);
      const char* cached = cache_.Find(b);
      visit(b, cached != nullptr ? cached : buf.data() + k * bs);
    }
  }
}

int DataFile::RecordCount(uint16_t n) {
  return RecordCountIn(n, Block(n));
}

int DataFile::RecordCountIn(uint16_t n, const char* b) const {
  // One division: a walk asks this for every record.  `last + rs` is the
  // bytes of the records counted, which the block's room must hold.
  const int last = GetS16(b + 4);
  const int rs = header_.record_size;
  const int q = last / rs;
  if (q * rs != last || last < -rs || last + rs > header_.block_size() - kBlockHeaderSize) {
    Corrupt(path(), "block " + std::to_string(n) + " has an impossible record count");
  }
  return q + 1;
}

uint16_t DataFile::NextBlock(uint16_t n) {
  return GetU16(Block(n));
}
uint16_t DataFile::PrevBlock(uint16_t n) {
  return GetU16(Block(n) + 2);
}

const char* DataFile::Record(uint16_t block, int slot) {
  return Block(block) + kBlockHeaderSize + static_cast<size_t>(slot) * header_.record_size;
}

const char* DataFile::RecordIfHeld(uint16_t block, int slot) {
  const char* b = Block(block);
  if (slot < 0 || slot >= RecordCountIn(block, b)) return nullptr;
  return b + kBlockHeaderSize + static_cast<size_t>(slot) * header_.record_size;
}

void DataFile::SetCount(char* b, int count) {
  PutU16(b + 4, static_cast<uint16_t>(static_cast<int16_t>((count - 1) * header_.record_size)));
}

void DataFile::InsertRecord(uint16_t block, int slot, const char* rec) {
  dirty_header_ = true;
  int count = RecordCount(block);
  // The caller makes room first (a new block, a split): a block never holds
  // more records than fit, and the records stay packed from slot 0.
  assert(slot >= 0 && slot <= count && count < capacity());
  char* b = MutableBlock(block);
  const int rs = header_.record_size;
  char* at = b + kBlockHeaderSize + static_cast<size_t>(slot) * rs;
  std::memmove(at + rs, at, static_cast<size_t>(count - slot) * rs);
  std::memcpy(at, rec, rs);
  SetCount(b, count + 1);
  header_.num_records++;
}

void DataFile::SetRecord(uint16_t block, int slot, const char* rec) {
  char* b = MutableBlock(block);
  std::memcpy(b + kBlockHeaderSize + static_cast<size_t>(slot) * header_.record_size, rec,
              header_.record_size);
}

void DataFile::RemoveRecord(uint16_t block, int slot) {
  dirty_header_ = true;
  int count = RecordCount(block);
  // Invariant 1: num_records sums the blocks' counts, so it holds this one.
  assert(slot >= 0 && slot < count && header_.num_records > 0);
  char* b = MutableBlock(block);
  const int rs = header_.record_size;
  char* at = b + kBlockHeaderSize + static_cast<size_t>(slot) * rs;
  std::memmove(at, at + rs, static_cast<size_t>(count - slot - 1) * rs);
  std::memset(b + kBlockHeaderSize + static_cast<size_t>(count - 1) * rs, 0, rs);
  SetCount(b, count - 1);
  header_.num_records--;
}

uint16_t DataFile::AddBlockAfter(uint16_t after) {
  dirty_header_ = true;
  RequireWritable();
  // Invariant 3: the first block of a non-empty chain stays first, so a
  // block goes before it only into an empty chain.
  assert(after != 0 || header_.first_block == 0);
  uint16_t n;
  if (header_.first_free_block != 0) {
    n = header_.first_free_block;
    header_.first_free_block = NextBlock(n);
  } else {
    if (header_.total_blocks >= BlockLimit()) {
      FailFile(ErrorKind::kInvalid, path(),
               "table is full (" + std::to_string(BlockLimit()) + " blocks)");
    }
    n = ++header_.total_blocks;
  }
  uint16_t next = after == 0 ? header_.first_block : NextBlock(after);
  char* b = NewBlockBuffer(n);
  SetCount(b, 0);
  PutU16(b, next);
  PutU16(b + 2, after);
  if (after == 0) {
    header_.first_block = n;
  } else {
    PutU16(MutableBlock(after), n);
  }
  if (next == 0) {
    header_.last_block = n;
  } else {
    PutU16(MutableBlock(next) + 2, n);
  }
  header_.used_blocks++;
  // Invariants 1 and 2: the chain and the free list share the file's blocks.
  assert(header_.used_blocks <= header_.total_blocks);
  return n;
}

void DataFile::ReleaseBlock(uint16_t n) {
  dirty_header_ = true;
  // Invariant 2: a free block holds no records, so the caller has moved or
  // removed them (num_records stays the sum over the chain); invariant 1:
  // the block is one of the used_blocks of the chain.
  assert(RecordCount(n) == 0 && header_.used_blocks > 0);
  uint16_t next = NextBlock(n);
  uint16_t prev = PrevBlock(n);
  if (prev == 0) {
    header_.first_block = next;
  } else {
    PutU16(MutableBlock(prev), next);
  }
  if (next == 0) {
    header_.last_block = prev;
  } else {
    PutU16(MutableBlock(next) + 2, prev);
  }
  char* b = MutableBlock(n);
  PutU16(b, header_.first_free_block);
  PutU16(b + 2, 0);
  SetCount(b, 0);
  header_.first_free_block = n;
  header_.used_blocks--;
}

uint16_t DataFile::AppendRecord(const char* rec, int* slot) {
  uint16_t last = header_.last_block;
  if (last == 0 || RecordCount(last) >= capacity()) last = AddBlockAfter(last);
  *slot = RecordCount(last);
  InsertRecord(last, *slot, rec);
  return last;
}

void DataFile::BulkLoad(const char* data, size_t count) {
  RequireWritable();
  const size_t per_block = static_cast<size_t>(capacity());
  const size_t before = header_.total_blocks;
  if (header_.first_free_block != 0 || header_.used_blocks != before ||
      header_.num_records != before * per_block || cache_.HasDirty()) {
    FailFile(ErrorKind::kInvalid, path(), "bulk load into a file that is not made of full blocks");
  }
  if (count == 0) return;
  const size_t rs = static_cast<size_t>(header_.record_size);
  const size_t blocks = (count + per_block - 1) / per_block;
  if (before + blocks > BlockLimit()) {
    FailFile(ErrorKind::kInvalid, path(),
             "table is full (" + std::to_string(BlockLimit()) + " blocks)");
  }
  const size_t last = before + blocks;  // 1-based number of the new last block
  const size_t bs = static_cast<size_t>(header_.block_size());
  {
    // The new blocks are written past the journal: the batch is committed
    // by syncing the files.  The old last block's link changes; the new
    // blocks lie past the end.
    door_.WillWritePast();
    const uint64_t last_at = before > 0 ? header_.BlockOffset(static_cast<uint16_t>(before)) : 0;
    door_.BeforeWrite(std::span<const uint64_t>(&last_at, before > 0 ? 1 : 0), bs);
  }
  if (before > 0) {
    // The old last block now leads on to the first new one.
    char next[2];
    PutU16(next, static_cast<uint16_t>(before + 1));
    file_->Write(header_.BlockOffset(static_cast<uint16_t>(before)), std::string_view(next, 2));
    if (char* cached = cache_.Find(static_cast<uint16_t>(before))) {
      PutU16(cached, static_cast<uint16_t>(before + 1));
    }
  }
  const size_t chunk_blocks = std::max<size_t>(1, kChunkBytes / bs);
  std::string chunk;
  for (size_t b = 0; b < blocks; b += chunk_blocks) {
    size_t n = std::min(chunk_blocks, blocks - b);
    chunk.assign(n * bs, '\0');
    for (size_t k = 0; k < n; ++k) {
      size_t block = before + b + k + 1;  // 1-based
      size_t first = (b + k) * per_block;
      size_t rows = std::min(per_block, count - first);
      char* p = chunk.data() + k * bs;
      PutU16(p, static_cast<uint16_t>(block < last ? block + 1 : 0));
      PutU16(p + 2, static_cast<uint16_t>(block - 1));
      SetCount(p, static_cast<int>(rows));
      std::memcpy(p + kBlockHeaderSize, data + first * rs, rows * rs);
    }
    file_->Write(header_.BlockOffset(static_cast<uint16_t>(before + b + 1)), chunk);
  }
  header_.num_records = static_cast<uint32_t>(header_.num_records + count);
  header_.total_blocks = header_.used_blocks = static_cast<uint16_t>(last);
  header_.first_block = 1;
  header_.last_block = static_cast<uint16_t>(last);
  file_size_ =
      std::max<uint64_t>(file_size_, header_.BlockOffset(static_cast<uint16_t>(last)) + bs);
  dirty_header_ = true;
}

void DataFile::BlockRuns(uint16_t b, size_t gap, std::vector<ByteRun>* runs) const {
  const size_t bs = static_cast<size_t>(header_.block_size());
  if (const char* base = cache_.Base(b)) {
    AppendByteRuns(base, cache_.Find(b), bs, gap, runs);
  } else {
    runs->push_back(ByteRun{0, bs});
  }
}

void DataFile::HeaderRuns(size_t gap, std::vector<ByteRun>* runs) const {
  if (written_raw_.size() == header_.raw.size()) {
    AppendByteRuns(written_raw_.data(), header_.raw.data(), header_.raw.size(), gap, runs);
  } else {
    runs->push_back(ByteRun{0, header_.raw.size()});
  }
}

void DataFile::WriteDirtyBlocks() {
  WriteChanges(false);
}

void DataFile::WriteChanges(bool with_header) {
  // Taken from the cache before writing: a failed write leaves the blocks
  // dirty again (below).
  std::vector<uint16_t> dirty = cache_.TakeDirty();
  std::sort(dirty.begin(), dirty.end());
  const size_t bs = static_cast<size_t>(header_.block_size());
  static thread_local std::vector<uint64_t> offsets;
  offsets.clear();
  for (uint16_t b : dirty) offsets.push_back(header_.BlockOffset(b));
  size_t unnoted;
  try {
    unnoted = door_.BeforeWrite(offsets, bs);
  } catch (...) {
    for (uint16_t b : dirty) cache_.MarkDirty(b);
    throw;
  }
  if (unnoted < dirty.size()) {
    for (uint16_t d : dirty) cache_.MarkDirty(d);
    FailFile(ErrorKind::kInvalid, path(),
             "block " + std::to_string(dirty[unnoted]) + " changed after its batch was committed");
  }

  // The pieces written, in file order: the header, then the dirty blocks,
  // each with its changed runs.
  JournaledFile::Writes writes(door_);
  static thread_local std::vector<ByteRun> changed;
  if (with_header) {
    changed.clear();
    HeaderRuns(kLogGap, &changed);
    writes.Add(0, header_.raw.data(), header_.raw.size(), changed);
  }
  const bool use_logged = door_.Sealed();
  for (uint16_t b : dirty) {
    changed.clear();
    const LoggedBlock* logged = nullptr;
    if (use_logged) {
      for (const LoggedBlock& l : logged_blocks_) {
        if (l.block == b) logged = &l;
      }
    }
    if (logged != nullptr) {
      changed.insert(changed.end(), logged_runs_.begin() + static_cast<long>(logged->from),
                     logged_runs_.begin() + static_cast<long>(logged->to));
    } else {
      BlockRuns(b, kLogGap, &changed);
    }
    writes.Add(header_.BlockOffset(b), cache_.Find(b), bs, changed);
  }
  logged_blocks_.clear();
  try {
    writes.Write(&file_size_);
  } catch (...) {
    // What the file holds is no longer known: the blocks and the header are
    // written whole next time.
    for (uint16_t b : dirty) {
      cache_.MarkDirty(b);
      cache_.DropBase(b);
    }
    if (with_header) written_raw_.clear();
    throw;
  }
  for (uint16_t b : dirty) cache_.DropBase(b);
}

void DataFile::NoteChanges() {
  if (!writable_ || !door_.guarded()) return;
  const size_t bs = static_cast<size_t>(header_.block_size());
  header_logged_ = false;
  // A redo batch logs what Flush will write, as it will write it: the
  // bytes that differ from what the file holds, where that is known.  The
  // runs are kept for the flush, which writes them.  The undo way keeps
  // the old images.
  logged_runs_.clear();
  logged_blocks_.clear();
  for (uint16_t b : cache_.dirty()) {
    const size_t from = logged_runs_.size();
    door_.Note(header_.BlockOffset(b), bs, cache_.Find(b), &logged_runs_,
               [&](std::vector<ByteRun>* runs) { BlockRuns(b, kLogGap, runs); });
    logged_blocks_.push_back(LoggedBlock{b, from, logged_runs_.size()});
  }
  if (!dirty_header_) return;
  if (!header_ready_) {
    header_.change_count = static_cast<uint8_t>(header_.change_count + 1);
    header_.StoreCounters();
    header_ready_ = true;
  }
  // The bytes of the header that differ from what the file holds: its
  // counters, a few dozen bytes of it.
  static thread_local std::vector<ByteRun> runs;
  runs.clear();
  door_.Note(0, header_.raw.size(), header_.raw.data(), &runs,
             [&](std::vector<ByteRun>* out) { HeaderRuns(kLogGap, out); });
  header_logged_ = true;
  door_.NoteSize(FileEnd(), file_size_);
}

// Writes the dirty blocks, and the header when its counters changed: a
// record changed in place costs one write.
void DataFile::Flush() {
  if (!writable_ || (!dirty_header_ && !cache_.HasDirty())) return;
  const uint64_t end = FileEnd();
  const bool sealed = door_.Sealed();
  if (sealed && dirty_header_ && !header_logged_) {
    FailFile(ErrorKind::kInvalid, path(), "header changed after its batch was committed");
  }
  if (dirty_header_ && !sealed) {
    // Noted with the blocks, so that one sync of the journal guards all.
    door_.KeepOld(0, header_.raw.size());
    if (file_size_ > end) door_.KeepOld(end, file_size_ - end);
  }
  if (dirty_header_ && !header_ready_) {
    header_.change_count = static_cast<uint8_t>(header_.change_count + 1);
    header_.StoreCounters();
    header_ready_ = true;
  }
  WriteChanges(dirty_header_);
  if (!dirty_header_) return;
  header_ready_ = false;
  header_logged_ = false;
  written_raw_ = header_.raw;
  file_size_ = std::max<uint64_t>(file_size_, header_.raw.size());
  if (file_size_ != end) {
    file_->Truncate(end);
    file_size_ = end;
  }
  dirty_header_ = false;
}

uint64_t DataFile::FileEnd() const {
  return header_.total_blocks == 0
             ? header_.header_size
             : header_.BlockOffset(header_.total_blocks) + header_.block_size();
}

void DataFile::Sync() {
  Flush();
  if (writable_) file_->Sync();
}

}  // namespace pdx
