/*
 * Stores blobs in 4096-byte units and hands back descriptors that locate them again. Reads and
 * writes go through ReadAt and WriteAt, which lay the units held in changed_ over the bytes on
 * disk, so a blob can be read back before Flush has written it. Write gives a blob its own block
 * or a slot in a shared one, taking new space from free_runs_ or from the end at size_. The free
 * lists come from at most one walk over the blocks, made when space is first needed or released,
 * and are kept current in memory afterwards.
 */
#include "platform/engine/internal/blob_file.h"

#include <algorithm>
#include <cstring>

#include "platform/engine/error.h"
#include "platform/engine/internal/pager.h"

namespace pdx {
namespace {

constexpr uint64_t kUnit = 4096;
// A blob of 2048 bytes takes 128 chunks and an empty shared block has 235 (21 to 255), so a small
// blob always fits in a fresh one.
constexpr size_t kSmallLimit = 2048;  // larger blobs get a block of their own
constexpr int kSlots = 64;
// The slot table ends at byte 12 + 64 * 5 = 332, and 21 * 16 = 336 is the first chunk boundary
// after it.
constexpr int kFirstChunk = 21;  // chunks 0-20 hold the block header and slots
constexpr int kChunks = 256;
// Changed units kept in memory before they are written anyway.
constexpr size_t kMaxChangedUnits = 2048;

struct Slot {
  uint8_t start, chunks;
  uint16_t modification;
  uint8_t last;
  // A stored blob has 1 to 16 bytes in its last chunk, so a zero there can mark an empty slot.
  bool used() const { return start != 0 && last != 0; }
  // Only the last chunk may be partly filled: 40 bytes take 3 chunks with last = 8, and 2 * 16 + 8
  // gives 40 again.
  uint32_t length() const { return (chunks - 1u) * 16u + last; }
};

Slot GetSlot(const std::string& unit, int i) {
  const char* p = unit.data() + 0x0C + 5 * i;
  return Slot{static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]), GetU16(p + 2),
              static_cast<uint8_t>(p[4])};
}

void PutSlot(std::string* unit, int i, const Slot& s) {
  char* p = unit->data() + 0x0C + 5 * i;
  p[0] = static_cast<char>(s.start);
  p[1] = static_cast<char>(s.chunks);
  PutU16(p + 2, s.modification);
  p[4] = static_cast<char>(s.last);
}

// The first run of `need` free chunks in a type-3 unit, or 0.
int FindChunks(const std::string& unit, int need) {
  bool used[kChunks] = {};
  for (int i = 0; i < kSlots; ++i) {
    Slot s = GetSlot(unit, i);
    if (!s.used()) continue;
    // The second bound keeps a damaged slot from marking chunks past the end of the array.
    for (int c = s.start; c < s.start + s.chunks && c < kChunks; ++c) used[c] = true;
  }
  int run = 0;
  for (int c = kFirstChunk; c < kChunks; ++c) {
    run = used[c] ? 0 : run + 1;
    // The run ends at c, so its start is need - 1 chunks back: with 21 and 22 used and need = 3,
    // the run is complete at 25 and 23 is returned.
    if (run == need) return c - need + 1;
  }
  return 0;
}

int FindFreeSlot(const std::string& unit) {
  for (int i = kSlots - 1; i >= 0; --i) {  // slots are handed out from 63 down
    if (!GetSlot(unit, i).used()) return i;
  }
  return -1;
}

}  // namespace

std::unique_ptr<BlobFile> BlobFile::Open(Env* env, const std::string& path, bool writable) {
  std::unique_ptr<BlobFile> b(
      new BlobFile(env->Open(path, writable ? OpenMode::kReadWrite : OpenMode::kRead)));
  b->ReadHeader();
  return b;
}

std::unique_ptr<BlobFile> BlobFile::Create(Env* env, const std::string& path) {
  std::unique_ptr<BlobFile> b(new BlobFile(env->Open(path, OpenMode::kCreate)));
  std::string h(kUnit, '\0');
  char* p = h.data();
  PutU16(p + 1, 1);
  PutU16(p + 3, 1);
  const unsigned char constants[] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
  std::memcpy(p + 5, constants, sizeof constants);
  PutU16(p + 0x0B, 0x1000);
  PutU16(p + 0x0D, 0x1000);
  p[0x10] = 0x10;
  PutU16(p + 0x11, 0x0040);
  PutU16(p + 0x13, 0x0800);
  PutU16(p + 0x29, 0x02A1);
  // The header goes into changed_ through WriteAt, and ReadHeader then takes the size from there;
  // the header itself reaches the disk at the next Flush.
  b->disk_size_ = 0;
  b->WriteAt(0, h);
  b->ReadHeader();
  // Nothing follows the header yet, so there are no blocks to walk.
  b->scanned_ = true;
  return b;
}

void BlobFile::ReadHeader() {
  if (changed_.empty()) disk_size_ = file_->Size();
  // Units waiting in memory may lie past the end on disk, so the last of them counts towards the
  // size as well.
  size_ = std::max(disk_size_, changed_.empty() ? 0 : changed_.rbegin()->first + kUnit);
  char h[5];
  if (ReadAt(0, sizeof h, h) < sizeof h || h[0] != 0) {
    Corrupt(path(), "not a BLOB file (bad header)");
  }
  modification_ = GetU16(h + 3);
  if (modification_ == 0) modification_ = 1;
}

// Reads up to `n` bytes and returns how many lie before the logical end, which may be fewer. Bytes
// the disk does not supply are zeroed first, then the changed units are copied over the result.
size_t BlobFile::ReadAt(uint64_t offset, size_t n, char* buf) {
  const uint64_t end =
      std::max(disk_size_, changed_.empty() ? 0 : changed_.rbegin()->first + kUnit);
  if (offset >= end) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, end - offset));
  size_t got = offset < disk_size_ ? file_->Read(offset, n, buf) : 0;
  std::memset(buf + got, 0, n - got);
  for (auto it = changed_.lower_bound(offset / kUnit * kUnit);
       it != changed_.end() && it->first < offset + n; ++it) {
    // Only the overlap is copied: for 200 bytes at 4000, unit 0 supplies the first 96 and unit
    // 4096 the other 104.
    const uint64_t from = std::max(offset, it->first);
    const uint64_t to = std::min<uint64_t>(offset + n, it->first + kUnit);
    std::memcpy(buf + (from - offset), it->second.data() + (from - it->first), to - from);
  }
  return n;
}

void BlobFile::WriteAt(uint64_t offset, std::string_view data) {
  for (uint64_t at = offset; at < offset + data.size();) {
    const uint64_t unit = at / kUnit * kUnit;
    auto it = changed_.find(unit);
    if (it == changed_.end()) {
      std::string fresh(kUnit, '\0');
      // The old bytes must be read before the unit enters changed_, or ReadAt would lay the blank
      // unit over them. Past the end nothing is read and the unit stays zero.
      ReadAt(unit, kUnit, fresh.data());
      it = changed_.emplace(unit, std::move(fresh)).first;
    }
    std::string& u = it->second;
    const uint64_t to = std::min<uint64_t>(offset + data.size(), unit + kUnit);
    std::memcpy(u.data() + (at - unit), data.data() + (at - offset), to - at);
    at = to;
  }
  // Flushing waits until the loop is done because it empties changed_, which the loop still refers
  // to.
  if (changed_.size() > kMaxChangedUnits) Flush();
}

void BlobFile::NoteChanges() {
  static thread_local std::vector<ByteRun> runs;
  for (const auto& [offset, unit] : changed_) {
    runs.clear();
    const size_t size = unit.size();  // a structured binding is not captured by every compiler
    // No earlier image of a unit is kept to compare with, so the callback reports the whole unit
    // as one run.
    door_.Note(offset, kUnit, unit.data(), &runs, [size](std::vector<ByteRun>* out) {
      out->push_back(ByteRun{0, size});
    });
  }
}

void BlobFile::Flush() {
  if (changed_.empty()) return;
  std::vector<uint64_t> offsets;
  offsets.reserve(changed_.size());
  for (const auto& entry : changed_) offsets.push_back(entry.first);
  // This check comes before any unit is written, so a refusal leaves both the file and changed_ as
  // they were.
  if (door_.BeforeWrite(offsets, kUnit) < offsets.size()) {
    FailFile(ErrorKind::kInvalid, file_->path(), "changed after its batch was committed");
  }
  // Neighbouring units go out in one write.
  JournaledFile::Writes writes(door_);
  static constexpr ByteRun kWhole{0, kUnit};
  for (const auto& [offset, unit] : changed_) {
    writes.Add(offset, unit.data(), unit.size(), std::span<const ByteRun>(&kWhole, 1));
  }
  writes.Write(&disk_size_);
  // Cleared only once the write has returned: if it throws, the units stay in memory and ReadAt
  // still sees them.
  changed_.clear();
}

void BlobFile::Sync() {
  Flush();
  file_->Sync();
}

std::string BlobFile::ReadUnits(uint64_t offset, size_t units) {
  std::string buf(units * kUnit, '\0');
  size_t got = ReadAt(offset, buf.size(), buf.data());
  buf.resize(got);
  return buf;
}

std::string BlobFile::Read(const BlobDescriptor& d) {
  // Locate has to come first, since it checks the length before a buffer of that size is made.
  const uint64_t at = Locate(d);
  std::string data(d.length, '\0');
  if (ReadAt(at, d.length, data.data()) < d.length) {
    Corrupt(path(), "BLOB reference " + std::to_string(d.address) + " runs past the end");
  }
  return data;
}

uint64_t BlobFile::Locate(const BlobDescriptor& d) {
  // Blocks start at multiples of 4096, which leaves the low byte free: 0x203F is slot 63 of the
  // block at 0x2000, and 0x20FF is the single blob there.
  uint64_t offset = d.address & ~0xFFu;
  int index = static_cast<int>(d.address & 0xFF);
  auto dangling = [&](const std::string& why) {
    Corrupt(path(), "BLOB reference " + std::to_string(d.address) + " " + why);
  };
  if (offset == 0 || offset % kUnit != 0 || offset >= size_) dangling("points outside the file");
  char head[9];
  if (ReadAt(offset, sizeof head, head) < sizeof head) dangling("points past the end");
  uint8_t type = static_cast<uint8_t>(head[0]);
  if (type == 2) {
    if (index != 0xFF) dangling("names a slot of a single-BLOB block");
    if (GetU32(head + 3) != d.length) dangling("disagrees with the stored length");
    // Both lengths come from the files: check them against the file before
    // anyone makes room for the data.
    if (offset + 9 + d.length > size_) dangling("runs past the end");
    return offset + 9;
  }
  if (type == 3) {
    if (index >= kSlots) dangling("names slot " + std::to_string(index));
    if (offset + kUnit > size_) dangling("points at a short block");
    char slot[5] = {};
    ReadAt(offset + 0x0C + 5 * static_cast<uint64_t>(index), sizeof slot, slot);
    Slot s{static_cast<uint8_t>(slot[0]), static_cast<uint8_t>(slot[1]), GetU16(slot + 2),
           static_cast<uint8_t>(slot[4])};
    if (!s.used()) dangling("names an empty slot");
    if (s.length() != d.length) dangling("disagrees with the stored length");
    // The start is a chunk number counted from the beginning of the unit, so chunk 21 is byte 336.
    size_t start = static_cast<size_t>(s.start) * 16;
    if (start + d.length > kUnit) dangling("runs past its block");
    return offset + start;
  }
  Corrupt(path(), "BLOB reference " + std::to_string(d.address) + " points at a block of type " +
                      std::to_string(type));
}

// Walks from block to block by the length in each head, collecting free runs and shared blocks. It
// must run before a block is marked free, or that block would be listed by both the walk and the
// caller.
void BlobFile::ScanFreeSpace() {
  if (scanned_) return;
  scanned_ = true;
  uint64_t offset = kUnit;
  while (offset + 3 <= size_) {
    char head[3];
    ReadAt(offset, sizeof head, head);
    uint16_t units = GetU16(head + 1);
    // A length of zero would also keep the walk on the same block forever.
    if (units == 0) break;  // damaged; append after the end from here on
    if (head[0] == 4) free_runs_.push_back({offset, units});
    if (head[0] == 3) small_blocks_.push_back(offset);
    offset += units * kUnit;
  }
}

// Takes the first free run that is long enough, otherwise extends the file. The caller must write
// the returned units, whose old type byte is still in place.
uint64_t BlobFile::AllocateUnits(uint16_t units) {
  ScanFreeSpace();
  for (size_t i = 0; i < free_runs_.size(); ++i) {
    FreeRun& r = free_runs_[i];
    if (r.units < units) continue;
    uint64_t at = r.offset;
    if (r.units > units) {
      // Keep the rest as a free block of its own.
      r.offset += units * kUnit;
      r.units = static_cast<uint16_t>(r.units - units);
      char head[3] = {4, 0, 0};
      PutU16(head + 1, r.units);
      // The remainder needs its own head so that a later walk can step over it: taking 2 units
      // from 5 at 0x3000 leaves 3 at 0x5000.
      WriteAt(r.offset, std::string_view(head, 3));
    } else {
      free_runs_.erase(free_runs_.begin() + static_cast<long>(i));
    }
    return at;
  }
  // Rounds up to a unit boundary, so a size of 10000 gives 12288. size_ moves at once, so the next
  // call cannot hand out the same units.
  uint64_t at = (size_ + kUnit - 1) / kUnit * kUnit;
  size_ = at + units * kUnit;
  return at;
}

BlobDescriptor BlobFile::WriteLarge(std::string_view data) {
  if (data.size() > 0xFFFF0000u) FailFile(ErrorKind::kInvalid, path(), "BLOB too large");
  // The 9-byte head counts too: 4087 bytes of data fill one unit and 4088 need two. The count must
  // fit the u16 in the head.
  uint64_t units64 = (9 + data.size() + kUnit - 1) / kUnit;
  if (units64 > 0xFFFF) FailFile(ErrorKind::kInvalid, path(), "BLOB too large");
  uint16_t units = static_cast<uint16_t>(units64);
  uint64_t at = AllocateUnits(units);
  std::string block(units * kUnit, '\0');
  block[0] = 2;
  PutU16(block.data() + 1, units);
  PutU32(block.data() + 3, static_cast<uint32_t>(data.size()));
  PutU16(block.data() + 7, modification_);
  std::memcpy(block.data() + 9, data.data(), data.size());
  WriteAt(at, block);
  return BlobDescriptor{static_cast<uint32_t>(at | 0xFF), static_cast<uint32_t>(data.size()),
                        modification_};
}

BlobDescriptor BlobFile::WriteSmall(std::string_view data) {
  ScanFreeSpace();
  int need = static_cast<int>((data.size() + 15) / 16);
  std::string unit;
  uint64_t at = 0;
  int slot = -1, chunk = 0;
  // Looks at the most recently listed blocks first; a block qualifies only with both a free slot
  // and a long enough run of chunks.
  for (auto it = small_blocks_.rbegin(); it != small_blocks_.rend(); ++it) {
    std::string u = ReadUnits(*it, 1);
    if (u.size() < kUnit || u[0] != 3) continue;
    slot = FindFreeSlot(u);
    chunk = slot < 0 ? 0 : FindChunks(u, need);
    if (slot >= 0 && chunk != 0) {
      unit = std::move(u);
      at = *it;
      break;
    }
  }
  // Offset 0 is the header, so it can stand for no block found.
  if (at == 0) {
    at = AllocateUnits(1);
    unit.assign(kUnit, '\0');
    unit[0] = 3;
    PutU16(unit.data() + 1, 1);
    slot = kSlots - 1;
    chunk = kFirstChunk;
    small_blocks_.push_back(at);
  }
  std::memcpy(unit.data() + static_cast<size_t>(chunk) * 16, data.data(), data.size());
  // Gives 1 to 16, never 0, because Write turns empty data away: 32 bytes have need = 2 and last =
  // 16.
  uint8_t last = static_cast<uint8_t>(data.size() - 16 * (need - 1));
  PutSlot(&unit, slot,
          Slot{static_cast<uint8_t>(chunk), static_cast<uint8_t>(need), modification_, last});
  WriteAt(at, unit);
  return BlobDescriptor{static_cast<uint32_t>(at | static_cast<uint64_t>(slot)),
                        static_cast<uint32_t>(data.size()), modification_};
}

BlobDescriptor BlobFile::Write(std::string_view data) {
  if (data.empty()) return BlobDescriptor{};
  // Only the start of a new block has to fit the 32-bit address, and up to this limit it does.
  if (size_ > 0xFF000000u) FailFile(ErrorKind::kInvalid, path(), "BLOB file is full");
  return data.size() > kSmallLimit ? WriteLarge(data) : WriteSmall(data);
}

void BlobFile::Free(const BlobDescriptor& d) {
  uint64_t offset = d.address & ~0xFFu;
  int index = static_cast<int>(d.address & 0xFF);
  if (offset == 0 || offset % kUnit != 0 || offset >= size_) return;
  // Done before the type byte changes; a later walk would add this block to free_runs_ a second
  // time, and two blobs could be given the same space.
  ScanFreeSpace();
  std::string unit = ReadUnits(offset, 1);
  if (unit.size() < 3) return;
  uint16_t units = GetU16(unit.data() + 1);
  if (unit[0] == 2 && index == 0xFF) {
    char t = 4;
    // The length in the head stays, so the freed block can still be stepped over.
    WriteAt(offset, std::string_view(&t, 1));
    free_runs_.push_back({offset, units});
    return;
  }
  if (unit[0] == 3 && index < kSlots && unit.size() == kUnit) {
    PutSlot(&unit, index, Slot{0, 0, 0, 0});
    bool any = false;
    for (int i = 0; i < kSlots && !any; ++i) any = GetSlot(unit, i).used();
    // With its last slot gone the block becomes an ordinary free unit. It must leave
    // small_blocks_, since AllocateUnits may now give it to a large blob.
    if (!any) {
      unit[0] = 4;
      free_runs_.push_back({offset, 1});
      small_blocks_.erase(std::remove(small_blocks_.begin(), small_blocks_.end(), offset),
                          small_blocks_.end());
    }
    WriteAt(offset, unit);
  }
}

}  // namespace pdx
