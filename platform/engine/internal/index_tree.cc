/*
 * Walks and edits a tree of fixed-size rows that one DataFile keeps over the blocks of another.
 * Descend turns a key into a path of block and slot pairs, and the editing methods work on that
 * path from its deepest step towards the root. Rows are recomputed by Summary from the blocks
 * beneath them, so those blocks must be filled first. A split can leave a path stale, and it then
 * has to be found again. The two free functions at the end need no IndexTree: TreeBlockBelow
 * proposes a data block and SeekFromBlock checks it against the rows.
 */
#include "platform/engine/internal/index_tree.h"

#include <cstring>

#include "platform/engine/internal/binary_search.h"

namespace pdx {

IndexTree::IndexTree(DataFile* data, std::unique_ptr<DataFile> tree, const KeyOrder& order,
                     int key_bytes)
    : data_(data), tree_(std::move(tree)), order_(order), key_bytes_(key_bytes) {}

std::unique_ptr<IndexTree> IndexTree::Open(DataFile* data, std::unique_ptr<DataFile> tree,
                                           const KeyOrder& order, int key_bytes) {
  // A tree block must have room for two rows so that a split leaves a row in each half. With room
  // for one, half would be 0 and Summary would find no first row to read.
  if (tree->record_size() != key_bytes + kTreeRowTail || tree->capacity() < 2 ||
      data->capacity() < 1) {
    return nullptr;
  }
  return std::unique_ptr<IndexTree>(new IndexTree(data, std::move(tree), order, key_bytes));
}

IndexTree::~IndexTree() = default;

uint16_t IndexTree::Child(const Step& s) const {
  return GetTreeU16(tree_->Record(s.block, s.slot) + key_bytes_);
}

std::optional<IndexTree::Path> IndexTree::Descend(const char* key, bool may_be_empty) {
  Path path;
  const Header& h = tree_->header();
  uint16_t b = h.index_root;
  for (int level = h.index_levels; level >= 1; --level) {
    const int n = tree_->RecordCount(b);
    // The level count is a byte from the header, so a damaged file could ask for up to 255 levels;
    // the walk gives up once more than 64 steps are taken and another is due.
    if (n <= 0 || path.size() > 64) return std::nullopt;
    // lo ends as the number of rows whose key is not above the sought one. For rows 10, 20, 30 and
    // key 25 it is 2, so slot 1 is taken; for key 5 it is 0, and slot 0 is taken.
    int lo = 0, hi = n;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (order_.Compare(tree_->Record(b, mid), key) <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    path.push_back(Step{b, lo == 0 ? 0 : lo - 1});
    b = Child(path.back());
  }
  // A header with zero levels gives an empty path. The last child is a block of the data file, so
  // its range is checked there and not in the tree.
  if (path.empty() || b < 1 || b > data_->header().total_blocks) return std::nullopt;
  if (!may_be_empty && data_->RecordCount(b) <= 0) return std::nullopt;
  return path;
}

std::optional<IndexTree::Path> IndexTree::PathTo(const char* key, uint16_t child,
                                                 bool may_be_empty) {
  std::optional<Path> path = Descend(key, may_be_empty);
  if (!path || Child(path->back()) != child) return std::nullopt;
  return path;
}

bool IndexTree::FixUpBlock(const char* key, uint16_t block) {
  const std::optional<Path> path = PathTo(key, block);
  if (!path) return false;
  FixUp(*path, path->size() - 1);
  return true;
}

std::string IndexTree::Summary(uint16_t child, int level) {
  std::string row(static_cast<size_t>(key_bytes_ + kTreeRowTail), '\0');
  uint32_t count = 0;
  if (level == 1) {
    std::memcpy(row.data(), data_->Record(child, 0), key_bytes_);
    count = static_cast<uint32_t>(data_->RecordCount(child));
  } else {
    std::memcpy(row.data(), tree_->Record(child, 0), key_bytes_);
    const int n = tree_->RecordCount(child);
    // Stored counts stop at 0xFFFF, so a sum over them can fall short of the true total. Children
    // of 40000 and 30000 add up to 70000, which is stored as 65535.
    for (int s = 0; s < n; ++s) count += GetTreeU16(tree_->Record(child, s) + key_bytes_ + 2);
  }
  PutTreeU16(row.data() + key_bytes_, child);
  PutTreeU16(row.data() + key_bytes_ + 2, count);
  PutTreeU16(row.data() + key_bytes_ + 4, 0);
  return row;
}

void IndexTree::FixUp(const Path& path, size_t depth) {
  const int levels = tree_->header().index_levels;
  // Goes from the deepest row up, since each count sums the rows just rewritten below it. After a
  // row is removed from a root that keeps others, depth is 0 - 1 wrapped round, depth + 1 is 0 and
  // nothing is rewritten.
  for (size_t i = depth + 1; i-- > 0;) {
    if (i >= path.size()) continue;
    const Step& s = path[i];
    std::string row = Summary(Child(s), levels - static_cast<int>(i));
    if (std::memcmp(tree_->Record(s.block, s.slot), row.data(), row.size()) != 0) {
      tree_->SetRecord(s.block, s.slot, row.data());
    }
  }
}

// `added` must already hold its rows. When no split is needed the rows above keep their old
// counts, so the caller still has to run FixUpBlock.
void IndexTree::AddBlockAfter(const Path& path, uint16_t added) {
  InsertTreeRow(path, path.size() - 1, path.back().slot + 1, Summary(added, 1));
}

bool IndexTree::RemoveBlock(const Path& path) {
  const std::optional<size_t> depth = RemoveTreeRow(path, path.size() - 1);
  if (!depth) return false;
  FixUp(path, *depth);
  return true;
}

void IndexTree::InsertTreeRow(const Path& path, size_t d, int slot, const std::string& row) {
  const uint16_t b = path[d].block;
  const int n = tree_->RecordCount(b);
  if (n < tree_->capacity()) {
    tree_->InsertRecord(b, slot, row.data());
    return;
  }
  const int level = tree_->header().index_levels - static_cast<int>(d);
  // With 5 rows half is 2: rows 0 and 1 form the lower part, rows 2 to 4 the upper. A new row at
  // slot 2 ends the lower part, and one at slot 3 becomes slot 1 of the upper.
  const int half = n / 2;
  if (d == 0) {
    // The root keeps its block: its rows go into two new blocks beneath.
    const uint16_t a = tree_->AddBlockAfter(b);
    const uint16_t c = tree_->AddBlockAfter(a);
    for (int s = 0; s < n; ++s)
      tree_->InsertRecord(s < half ? a : c, s < half ? s : s - half, tree_->Record(b, s));
    for (int s = n - 1; s >= 0; --s) tree_->RemoveRecord(b, s);
    if (slot > half) {
      tree_->InsertRecord(c, slot - half, row.data());
    } else {
      tree_->InsertRecord(a, slot, row.data());
    }
    tree_->InsertRecord(b, 0, Summary(a, level + 1).data());
    tree_->InsertRecord(b, 1, Summary(c, level + 1).data());
    // The tree grows only here, at the top, so index_root stays valid while every path found
    // earlier is one step short.
    tree_->mutable_header().index_levels = static_cast<uint8_t>(level + 1);
    return;
  }
  const uint16_t nb = tree_->AddBlockAfter(b);
  for (int s = half; s < n; ++s) tree_->InsertRecord(nb, s - half, tree_->Record(b, s));
  for (int s = n - 1; s >= half; --s) tree_->RemoveRecord(b, s);
  if (slot > half) {
    tree_->InsertRecord(nb, slot - half, row.data());
  } else {
    tree_->InsertRecord(b, slot, row.data());
  }
  // The row above `b` counted the rows that moved: it is rewritten before
  // the new block's row goes in beside it (which may split that block too).
  tree_->SetRecord(path[d - 1].block, path[d - 1].slot, Summary(b, level + 1).data());
  InsertTreeRow(path, d - 1, path[d - 1].slot + 1, Summary(nb, level + 1));
}

std::optional<size_t> IndexTree::RemoveTreeRow(const Path& path, size_t d) {
  const uint16_t b = path[d].block;
  tree_->RemoveRecord(b, path[d].slot);
  // The row at depth d is gone, so the deepest step still valid is the one above it.
  if (tree_->RecordCount(b) > 0) return d - 1;
  if (d == 0) return std::nullopt;  // an empty tree: the data file has no rows
  tree_->ReleaseBlock(b);
  return RemoveTreeRow(path, d - 1);
}

uint16_t TreeBlockBelow(DataFile& tree, const KeyOrder& order, const char* key) {
  const Header& h = tree.header();
  const int key_bytes = tree.record_size() - kTreeRowTail;
  if (h.index_levels == 0 || key_bytes < order.key_bytes()) return 0;
  uint16_t b = h.index_root;
  for (int level = h.index_levels; level >= 1; --level) {
    if (b < 1 || b > h.total_blocks) return 0;
    const int n = tree.RecordCount(b);
    if (n <= 0) return 0;
    // Strictly below, unlike Descend: for rows 10, 20 and key 20 this takes the row 10, because
    // rows equal to the key may already start at the end of that block.
    const int at =
        PartitionPoint(0, n, [&](int k) { return order.Compare(tree.Record(b, k), key) < 0; });
    b = GetTreeU16(tree.Record(b, at == 0 ? 0 : at - 1) + key_bytes);
  }
  return b;
}

bool SeekFromBlock(DataFile& data, const KeyOrder& order, const char* key, uint16_t b,
                   uint16_t* block, int* slot) {
  const Header& h = data.header();
  auto in_file = [&](uint16_t n) { return n >= 1 && n <= h.total_blocks; };
  if (!in_file(b)) return false;
  const int count = data.RecordCount(b);
  if (count <= 0) return false;
  // In the chain: its neighbours link back to it.
  const uint16_t prev = data.PrevBlock(b);
  const uint16_t next = data.NextBlock(b);
  if (prev == 0 ? b != h.first_block : !in_file(prev) || data.NextBlock(prev) != b) return false;
  if (next == 0 ? b != h.last_block : !in_file(next) || data.PrevBlock(next) != b) return false;
  // Every row before the block is below the key: its own first row is, or
  // the last row of the block before it.
  if (prev != 0 && order.Compare(data.Record(b, 0), key) >= 0) {
    const int before = data.RecordCount(prev);
    if (before <= 0 || order.Compare(data.Record(prev, before - 1), key) >= 0) return false;
  }
  const int s =
      PartitionPoint(0, count, [&](int k) { return order.Compare(data.Record(b, k), key) < 0; });
  // For rows 10, 20, 30, key 20 gives slot 1, while key 35 gives slot 3, past the end, and the
  // answer moves to the next block.
  if (s < count) {
    *block = b;
    *slot = s;
    return true;
  }
  // Every row of the block is below the key: the first row of the next
  // block must not be, else the tree stopped short.
  if (next != 0 && (data.RecordCount(next) <= 0 || order.Compare(data.Record(next, 0), key) < 0)) {
    return false;
  }
  *block = next;
  *slot = 0;
  return true;
}

}  // namespace pdx
