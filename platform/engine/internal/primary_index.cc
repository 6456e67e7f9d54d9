/*
 * Lays out an index tree over a table's data blocks as one in-memory image, puts it on disk and
 * reads its leaves back. BuildIndexTree makes the image from the leaves; WriteIndexTree writes it
 * to a temporary file that then takes the old one's place, while PrimaryIndexFile updates its open
 * file by writing only the runs that differ. That update takes two steps: Stage builds the image,
 * finds the differing pieces and notes them with the pager, and Write later sends out what Stage
 * left in next_ and pieces_. ReadIndexTreeLeaves walks a file from the root down and refuses
 * impossible blocks as it goes.
 */
#include "platform/engine/internal/primary_index.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>

#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/internal/byte_runs.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/pager.h"

namespace pdx {
namespace {

struct Row {
  std::string_view key;  // a leaf's key: the leaves outlive the rows
  uint32_t child_index;  // position in the level below
  uint32_t records;
};

}  // namespace

void WritePrimaryIndex(Env* env, const std::string& path, const Header& table,
                       const std::vector<IndexLeaf>& leaves, Pager* pager) {
  WriteIndexTree(env, path, table, FileType::kPrimaryIndex, leaves, pager);
}

std::string BuildIndexTree(const std::string& path, const Header& table, FileType type,
                           const std::vector<IndexLeaf>& leaves) {
  // The key is the table's first k fields, stored side by side in each row ahead of the fixed
  // tail.
  const int k = table.num_key_fields;
  int key_bytes = 0;
  for (int i = 0; i < k; ++i) key_bytes += FieldBytes(table.fields[i]);
  const int row_size = key_bytes + kTreeRowTail;
  // Blocks double from 2 KiB until three rows fit, stopping at 32 KiB whatever the row size. A
  // 1000-byte key leaves room for at most two rows in 2 KiB, so such a tree starts at 4 KiB or
  // more.
  int block_code = 2;
  while ((block_code * 1024 - kBlockHeaderSize) / row_size < 3 && block_code < 32) block_code *= 2;
  const int block_size = block_code * 1024;
  const int per_block = (block_size - kBlockHeaderSize) / row_size;

  // Levels from the leaves up; levels[0] rows point at data blocks.
  std::vector<std::vector<Row>> levels;
  if (!leaves.empty()) {
    std::vector<Row> level;
    level.reserve(leaves.size());
    for (const IndexLeaf& l : leaves) level.push_back(Row{l.first_key, l.block, l.records});
    levels.push_back(std::move(level));
    // Levels are added until the top one fits in a single block, which becomes the root. Without
    // leaves there are no levels, and the file is a header alone.
    while (levels.back().size() > static_cast<size_t>(per_block)) {
      const std::vector<Row>& below = levels.back();
      std::vector<Row> up;
      up.reserve((below.size() + per_block - 1) / per_block);
      for (size_t i = 0; i < below.size(); i += per_block) {
        uint32_t sum = 0;
        for (size_t j = i; j < std::min(below.size(), i + per_block); ++j) sum += below[j].records;
        // One row stands for one block of the level below: that block's first key, its position in
        // the level and the sum of its counts. With 100 rows to a block and 250 rows below, i =
        // 200 gives the row for position 2, covering rows 200 to 249.
        up.push_back(Row{below[i].key, static_cast<uint32_t>(i / per_block), sum});
      }
      levels.push_back(std::move(up));
    }
  }
  // Block numbers: the root first, then each level below it in order.
  std::vector<uint32_t> first_block(levels.size());
  // Blocks count from 1, and levels are taken from the top down. With 250 leaves and 100 rows to a
  // block, the root is block 1, the leaf rows fill blocks 2 to 4, total is 4 and rows is 253.
  uint32_t next = 1, rows = 0;
  for (size_t l = levels.size(); l-- > 0;) {
    first_block[l] = next;
    next += static_cast<uint32_t>((levels[l].size() + per_block - 1) / per_block);
    rows += static_cast<uint32_t>(levels[l].size());
  }
  const uint32_t total = next - 1;
  // Block numbers and the block total are stored in 16 bits, so a larger tree is refused before
  // any of it is laid out.
  if (total > 0xFFFF) FailFile(ErrorKind::kInvalid, path, "primary index too large");

  const size_t name_len = table.table_name_length();
  const size_t real = 0x58 + 2 * k + 4 + name_len;
  // Rounded up to a multiple of 2048: 173 bytes in use still make a 2048-byte header. The count in
  // use is stored separately, at 0x51.
  const size_t header_size = (real + 0x7FF) / 0x800 * 0x800;
  std::string out(header_size + static_cast<size_t>(total) * block_size, '\0');
  char* h = out.data();
  PutU16(h + 0x00, static_cast<uint16_t>(row_size));
  PutU16(h + 0x02, static_cast<uint16_t>(header_size));
  h[0x04] = static_cast<char>(type);
  h[0x05] = static_cast<char>(block_code);
  PutU32(h + 0x06, rows);
  PutU16(h + 0x0A, static_cast<uint16_t>(total));
  PutU16(h + 0x0C, static_cast<uint16_t>(total));
  PutU16(h + 0x0E, total > 0 ? 1 : 0);
  PutU16(h + 0x10, static_cast<uint16_t>(total));
  PutU16(h + 0x12, 3);
  PutU16(h + 0x1E, 1);
  h[0x20] = static_cast<char>(levels.size());
  PutU16(h + 0x21, static_cast<uint16_t>(k));
  h[0x29] = static_cast<char>(table.sort_order);
  h[0x2C] = static_cast<char>(table.change_count);
  h[0x39] = static_cast<char>(table.version);
  PutU16(h + 0x3A, static_cast<uint16_t>(total));
  PutU32(h + 0x49, 1);
  PutU16(h + 0x51, static_cast<uint16_t>(real));
  // An extended table header has its field descriptors 0x20 bytes further on. Those of the key
  // fields, two bytes each, are copied as they stand.
  size_t fi = table.has_extension() ? 0x78 : 0x58;
  std::memcpy(h + 0x58, table.raw.data() + fi, 2 * k);
  // The table name area: copied from the table's header.
  size_t name_at = fi + 2 * table.num_fields + 4 + (table.data_like() ? 4 * table.num_fields : 0);
  // A table header too short to hold the name leaves this area zero instead of being read past its
  // end.
  if (name_at + name_len <= table.raw.size()) {
    std::memcpy(h + 0x58 + 2 * k + 4, table.raw.data() + name_at, name_len);
  }

  for (size_t l = 0; l < levels.size(); ++l) {
    const std::vector<Row>& level = levels[l];
    size_t blocks = (level.size() + per_block - 1) / per_block;
    for (size_t b = 0; b < blocks; ++b) {
      uint32_t n = first_block[l] + static_cast<uint32_t>(b);
      char* blk = out.data() + header_size + static_cast<size_t>(n - 1) * block_size;
      size_t count = std::min<size_t>(per_block, level.size() - b * per_block);
      // The blocks are chained in file order, straight across the levels; 0 ends the chain in both
      // directions.
      PutU16(blk, n < total ? static_cast<uint16_t>(n + 1) : 0);
      PutU16(blk + 2, static_cast<uint16_t>(n - 1));
      // What is stored is the offset of the last row, not a row count: five rows of 10 bytes give
      // 40. ReadIndexTreeLeaves divides and adds one to get the count back.
      PutU16(blk + 4, static_cast<uint16_t>((count - 1) * row_size));
      for (size_t r = 0; r < count; ++r) {
        const Row& row = level[b * per_block + r];
        char* p = blk + kBlockHeaderSize + r * row_size;
        std::memcpy(p, row.key.data(), std::min<size_t>(row.key.size(), key_bytes));
        // Rows of the lowest level name data blocks of the table. Higher rows name blocks of this
        // file, so the position in the level below is turned into a block number by adding that
        // level's first block.
        uint32_t child = l == 0 ? row.child_index : first_block[l - 1] + row.child_index;
        PutTreeU16(p + key_bytes, child);
        PutTreeU16(p + key_bytes + 2, row.records);
        PutTreeU16(p + key_bytes + 4, 0);
      }
    }
  }
  return out;
}

void WriteIndexTree(Env* env, const std::string& path, const Header& table, FileType type,
                    const std::vector<IndexLeaf>& leaves, Pager* pager) {
  const std::string out = BuildIndexTree(path, table, type, leaves);
  std::string tmp = TemporaryName(path);
  try {
    std::unique_ptr<File> f = env->Open(tmp, OpenMode::kCreate);
    f->Write(0, out);
    f->Sync();
    // Closed before the rename, as some systems refuse to move a file that is open. If a step
    // above raises, unwinding closes it before the handler removes it.
    f.reset();
    if (pager != nullptr) {
      // With a pager the old file is kept until the batch commits, so a batch that fails can still
      // get it back; this makes the batch commit the undo way.
      pager->Replace(tmp, path);
    } else {
      env->Rename(tmp, path);
    }
  } catch (const EngineError&) {
    // A full disk: the file not put in place goes now rather than at the
    // next open.
    try {
      env->Remove(tmp);
    } catch (const EngineError&) {
      // Left to the next open of the table, which removes it as a leftover.
    }
    throw;
  }
}

PrimaryIndexFile::PrimaryIndexFile(Env* env, std::string path)
    : env_(env), path_(std::move(path)) {}

PrimaryIndexFile::~PrimaryIndexFile() = default;

void PrimaryIndexFile::Stage(const Header& table, const std::vector<IndexLeaf>& leaves,
                             Pager* pager) {
  pieces_.clear();
  // Stays false until Note has finished, so that a failure on the way leaves Write with nothing to
  // do.
  staged_ = false;
  next_ = BuildIndexTree(path_, table, FileType::kPrimaryIndex, leaves);
  if (file_ == nullptr) {
    file_ = env_->Open(path_, OpenMode::kReadWrite);
    have_image_ = false;
  }
  if (!have_image_) {
    image_.assign(static_cast<size_t>(file_->Size()), '\0');
    // Cut to the bytes really read, since every later comparison takes image_ to be exactly what
    // the file holds.
    image_.resize(file_->Read(0, image_.size(), image_.data()));
    have_image_ = true;
  }
  // The header, then block by block: the pieces that differ.
  const size_t header_size = GetU16(next_.data() + 0x02);
  const size_t block_size = static_cast<size_t>(static_cast<uint8_t>(next_[0x05])) * 1024;
  for (size_t at = 0; at < next_.size();) {
    const size_t n = at == 0 ? header_size : block_size;
    // A piece that reaches past the end of the old image counts as changed without being compared;
    // memcmp would read beyond the buffer.
    if (at + n > image_.size() || std::memcmp(next_.data() + at, image_.data() + at, n) != 0) {
      pieces_.emplace_back(at, n);
    }
    at += n;
  }
  Note(pager);
}

void PrimaryIndexFile::PieceRuns(size_t at, size_t n, size_t gap,
                                 std::vector<ByteRun>* runs) const {
  // The part the file holds: the bytes that differ; past its end: all.
  const size_t held = at < image_.size() ? std::min(n, image_.size() - at) : 0;
  AppendByteRuns(image_.data() + at, next_.data() + at, held, gap, runs);
  // The runs are relative to the piece. For a piece at 4096 of 2048 bytes and an old image of
  // 5120, held is 1024 and the last run is 1024 to 2048.
  if (held < n) runs->push_back(ByteRun{held, n});
}

std::vector<ByteRun> PrimaryIndexFile::ChangedRuns(size_t gap) const {
  std::vector<ByteRun> runs;
  for (const auto& [at, n] : pieces_) {
    const size_t first = runs.size();
    PieceRuns(at, n, gap, &runs);
    for (size_t i = first; i < runs.size(); ++i) {
      // Write hands over the whole image as one piece at offset 0, so the runs must count from the
      // start of the file.
      runs[i].begin += at;
      runs[i].end += at;
    }
  }
  return runs;
}

void PrimaryIndexFile::Note(Pager* pager) {
  JournaledFile door(file_.get(), pager);
  door.Touch();
  std::vector<ByteRun> runs;
  for (const auto& piece : pieces_) {
    // Not a structured binding: a lambda cannot capture one in every compiler.
    const auto at = piece.first;
    const auto n = piece.second;
    runs.clear();
    door.Note(at, n, next_.data() + at, &runs,
              [&](std::vector<ByteRun>* out) { PieceRuns(at, n, kLogGap, out); });
  }
  // A redo batch logs the new size; the undo way keeps the tail that Write will cut off. Both need
  // the old size, so this comes before Write swaps the images.
  if (next_.size() != image_.size()) door.NoteSize(next_.size(), image_.size());
  staged_ = true;
}

void PrimaryIndexFile::Write(Pager* pager) {
  if (!staged_) return;
  JournaledFile door(file_.get(), pager);
  // Note has already handed the pieces to the journal, so no offsets are passed. Outside a sealed
  // batch this call still syncs the journal, which must come before the file is overwritten.
  door.BeforeWrite({}, 0);
  // Until the writes are done, the file is read again should they fail.
  have_image_ = false;
  JournaledFile::Writes writes(door);
  // The runs come from comparing image_ with next_, so they must be taken before the swap below.
  // The gap is the one Note used, which makes them the same runs that were noted.
  writes.Add(0, next_.data(), next_.size(), ChangedRuns(kLogGap));
  uint64_t end = 0;
  writes.Write(&end);
  if (next_.size() < image_.size()) file_->Truncate(next_.size());
  image_.swap(next_);
  have_image_ = true;
  staged_ = false;
  pieces_.clear();
}

void PrimaryIndexFile::Sync() {
  if (file_ != nullptr) file_->Sync();
}

std::vector<IndexLeaf> ReadPrimaryIndexLeaves(Env* env, const std::string& path,
                                              const Header& table, std::string* fault) {
  return ReadIndexTreeLeaves(env, path, table, FileType::kPrimaryIndex, fault);
}

std::vector<IndexLeaf> ReadIndexTreeLeaves(Env* env, const std::string& path, const Header& table,
                                           FileType type, std::string* fault) {
  std::unique_ptr<File> f = env->Open(path, OpenMode::kRead);
  uint64_t size = f->Size();
  std::string bytes = ReadHeaderBytes(*f, path, size);
  Header h = ParseHeader(path, bytes, size);
  if (h.file_type != static_cast<uint8_t>(type))
    Corrupt(path, "not an index tree of the expected kind");
  int key_bytes = h.record_size - kTreeRowTail;
  int expect = 0;
  for (int i = 0; i < table.num_key_fields; ++i) expect += FieldBytes(table.fields[i]);
  // Rows are cut up by this width, so a key layout other than the table's would put each block
  // number and count at the wrong place.
  if (h.num_fields != table.num_key_fields || key_bytes != expect) {
    Corrupt(path, "key fields disagree with the table's");
  }
  std::vector<IndexLeaf> out;
  if (h.index_levels == 0) return out;
  const int bs = h.block_size();
  auto read_block = [&](uint16_t n, std::string* buf) {
    if (n < 1 || n > h.total_blocks) Corrupt(path, "index refers to block " + std::to_string(n));
    buf->assign(bs, '\0');
    f->Read(h.BlockOffset(n), bs, buf->data());
    // Read as signed, so that a negative offset, which would mean no rows, is refused. An accepted
    // offset falls on a row boundary and within the block's capacity.
    int last = static_cast<int16_t>(GetU16(buf->data() + 4));
    if (last < 0 || last % h.record_size != 0 || last / h.record_size + 1 > h.capacity()) {
      Corrupt(path, "block " + std::to_string(n) + " has an impossible row count");
    }
    return last / h.record_size + 1;
  };
  // Walk down the tree depth first, collecting the level-1 rows in order.
  std::string buf;
  uint64_t visited = 0;
  struct Frame {
    uint16_t block;
    int level;
    const char* row;  // the row above that names the block (null: the root)
  };
  // The rows of the blocks above the one being read, kept for the checks
  // (a deque: the rows stay where they are as blocks are added).
  std::deque<std::string> above;
  std::vector<Frame> stack{{h.index_root, h.index_levels, nullptr}};
  while (!stack.empty()) {
    Frame fr = stack.back();
    stack.pop_back();
    // In a sound tree each block is reached once, so more visits than there are blocks means that
    // rows lead back to a block already read.
    if (++visited > h.total_blocks) Corrupt(path, "index tree loops");
    int rows = read_block(fr.block, &buf);
    // The sum is capped at 0xFFFF for the check below because a row's count has 16 bits. A
    // mismatch does not stop the walk: the first one is reported through fault, and a null fault
    // skips the check.
    uint32_t sum = 0;
    for (int r = 0; r < rows; ++r) {
      sum += GetTreeU16(buf.data() + kBlockHeaderSize + static_cast<size_t>(r) * h.record_size +
                        key_bytes + 2);
    }
    // A row above a tree block holds the block's first key and the sum of
    // its counts.
    if (fault != nullptr && fault->empty() && fr.row != nullptr &&
        (std::memcmp(fr.row, buf.data() + kBlockHeaderSize, key_bytes) != 0 ||
         GetTreeU16(fr.row + key_bytes + 2) != std::min<uint32_t>(sum, 0xFFFF))) {
      *fault = "index tree row for block " + std::to_string(fr.block) + " is out of date";
    }
    std::vector<Frame> children;
    // The next read overwrites buf, while the children's frames point at these rows until they are
    // popped, so the rows are copied. Level 1 has no tree blocks below it and needs no copy.
    if (fr.level > 1) above.emplace_back(buf.data() + kBlockHeaderSize, rows * h.record_size);
    for (int r = 0; r < rows; ++r) {
      const char* p = buf.data() + kBlockHeaderSize + static_cast<size_t>(r) * h.record_size;
      uint16_t child = GetTreeU16(p + key_bytes);
      if (fr.level == 1) {
        out.push_back(IndexLeaf{std::string(p, key_bytes), child, GetTreeU16(p + key_bytes + 2)});
      } else {
        const char* row = above.back().data() + static_cast<size_t>(r) * h.record_size;
        children.push_back(Frame{child, fr.level - 1, row});
      }
    }
    // Pushed in reverse so that the first child is popped first, which brings the leaves out in
    // the order of the rows.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return out;
}

}  // namespace pdx
