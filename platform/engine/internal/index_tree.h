// A tree over the blocks of a data-like file, changed in place: the .PX of
// a keyed table over its .DB, or the .Ynn/.YGn of a secondary index over its
// .Xnn/.XGn.  The tree file is laid out like a data file (DataFile): each row
// is a key (the first key bytes of the rows beneath), the child (a block of
// the data file on the lowest level, a tree block above) and the count of
// data rows beneath (at most 0xFFFF, as a whole build writes it), then 0.
// A full tree block is split in two and the level above gets a row for the
// new one; the root keeps its block, its rows going into two new ones
// beneath it.  A tree block left without rows leaves the chain and the tree.
//
// The tree never looks at more than the rows it is told about: the caller
// keeps the data file's blocks and the tree in step, one block at a time.
// Whatever does not fit that (a row not where the key leads, an empty tree)
// shows the tree out of date: the step says so by its result (an empty
// path, false), after which the caller builds the tree whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/key.h"

namespace pdx {

class IndexTree {
 public:
  // `data` (the data file, which must outlive the tree) and `tree` (open for
  // writing); `order` compares the key bytes of a tree row or a data row
  // with a key.  Null when the tree's rows cannot hold the keys.
  static std::unique_ptr<IndexTree> Open(DataFile* data, std::unique_ptr<DataFile> tree,
                                         const KeyOrder& order, int key_bytes);
  ~IndexTree();
  IndexTree(const IndexTree&) = delete;
  IndexTree& operator=(const IndexTree&) = delete;

  DataFile& tree() { return *tree_; }

  struct Step {
    uint16_t block;  // a tree block
    int slot;        // the row taken in it
  };
  using Path = std::vector<Step>;  // from the root down to the lowest level

  // The data block a lowest-level row names.
  uint16_t Child(const Step& s) const;
  // The tree rows leading to the data block where `key` belongs: at each
  // level the last row whose key is not above it (the first row when all
  // are).  The block found must hold rows unless `may_be_empty`.  Nothing
  // when the tree is out of date (a row that leads nowhere, a block found
  // empty).
  std::optional<Path> Descend(const char* key, bool may_be_empty = false);
  // Descend, where the key must lead to data block `child` (nothing
  // otherwise).
  std::optional<Path> PathTo(const char* key, uint16_t child, bool may_be_empty = false);
  // Rewrites the rows leading to data block `block`, whose first key is
  // `key`, from what lies beneath them; false when the key does not lead
  // there (the tree is out of date).
  [[nodiscard]] bool FixUpBlock(const char* key, uint16_t block);
  // Rewrites the rows path[depth], ..., path[0] from what lies beneath
  // them: first key and count.
  void FixUp(const Path& path, size_t depth);
  // Gives data block `added`, just put after the block path.back() leads
  // to, a row of its own beside that one's.  The path may not hold after.
  void AddBlockAfter(const Path& path, uint16_t added);
  // Removes the row path.back() (its data block left the chain) and the
  // tree blocks it leaves empty, and rewrites the rows above it; false when
  // the tree would be left without rows (the data file has none: the tree
  // is out of date, its rows part removed).
  [[nodiscard]] bool RemoveBlock(const Path& path);

 private:
  IndexTree(DataFile* data, std::unique_ptr<DataFile> tree, const KeyOrder& order, int key_bytes);
  // The tree row for `child`: a block of the data file (level 1) or of the tree.
  std::string Summary(uint16_t child, int level);
  // Puts `row` at `slot` of the tree block path[d], splitting it when full.
  void InsertTreeRow(const Path& path, size_t d, int slot, const std::string& row);
  // Removes the tree row path[d], and the block it leaves empty from the
  // tree above.  Returns the depth of the deepest row still on the path;
  // nothing when the root is left empty.
  std::optional<size_t> RemoveTreeRow(const Path& path, size_t d);

  DataFile* data_;
  std::unique_ptr<DataFile> tree_;
  KeyOrder order_;
  int key_bytes_;
};

// Searching a data-like file through its tree without trusting the tree:
// a reader that opens a file for a few lookups goes down the tree instead
// of reading every block's head, and checks where it lands against the
// rows themselves.

// The data block the tree `tree` (a .PX or .Y file) leads to for `key`:
// at each level the last row whose key is below `key` by `order` (the
// first row when none is).  0 when the tree is empty or its rows cannot
// hold the keys `order` compares.
uint16_t TreeBlockBelow(DataFile& tree, const KeyOrder& order, const char* key);

// The first row of `data` not below `key` by `order`, found from block `b`
// a tree led to: true with *block and *slot (*block 0: no row is), once `b`
// is shown to be in the chain with every row before it below `key` and,
// when all of its own rows are, the next block's first row not; false when
// it cannot be (the tree lags behind its file), for the caller to search
// another way.  The file's rows must be sorted along the chain.
bool SeekFromBlock(DataFile& data, const KeyOrder& order, const char* key, uint16_t b,
                   uint16_t* block, int* slot);

}  // namespace pdx
