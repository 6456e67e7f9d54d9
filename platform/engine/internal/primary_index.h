// The primary index (.PX) of a keyed table: a B-tree over the data blocks.
//
// A .PX has the common header (file type 1, record size = key bytes + 6),
// the field info of the key fields at 0x58, a table-name pointer and the
// table name; then blocks laid out like data blocks, all in one chain.
// Each row is a key followed by three data-encoded u16 values:
//   child block (a .DB block on level 1, a .PX block above), the number of
//   records beneath the row, and 0.
// Every row's key is the first key of its child.  The root is named by
// header 0x1E, the height by 0x20 (0 when the table is empty).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/internal/byte_runs.h"
#include "platform/engine/internal/header.h"

namespace pdx {

class Pager;

// One data block as the index sees it.
struct IndexLeaf {
  std::string first_key;  // key bytes of the block's first record
  uint16_t block;
  uint32_t records;
};

// Writes the whole index for `leaves` (in chain order) to `path`, through a
// temporary file renamed into place (by `pager`, when given, which keeps
// the old file until its batch commits).  `table` is the table's header;
// the index copies its version, sort order and change counter.
void WritePrimaryIndex(Env* env, const std::string& path, const Header& table,
                       const std::vector<IndexLeaf>& leaves, Pager* pager = nullptr);

// The .PX of a table open for writing, built whole: each Stage builds the
// whole tree in memory and Write writes only the header and the blocks that
// differ from what the file holds, through the family's pager.  (Between
// such builds the table changes the tree row by row: IndexTree.)
class PrimaryIndexFile {
 public:
  // `path` must exist.
  PrimaryIndexFile(Env* env, std::string path);
  ~PrimaryIndexFile();
  PrimaryIndexFile(const PrimaryIndexFile&) = delete;
  PrimaryIndexFile& operator=(const PrimaryIndexFile&) = delete;

  // Builds the index for `leaves` and notes with `pager` (when given) what
  // will change.
  void Stage(const Header& table, const std::vector<IndexLeaf>& leaves, Pager* pager);
  // Writes what Stage found changed (through `pager`, as Stage noted it).
  void Write(Pager* pager);
  void Sync();

 private:
  Env* env_;
  std::string path_;
  std::unique_ptr<File> file_;
  std::string image_;  // the file's bytes, when have_image_
  bool have_image_ = false;
  void Note(Pager* pager);

  std::string next_;  // the staged index
  // The runs of the pieces that differ from the file's image (the part of
  // a piece past the image's end: whole), in order.
  std::vector<ByteRun> ChangedRuns(size_t gap) const;
  // Those of the piece of `n` bytes at `at`, relative to it.
  void PieceRuns(size_t at, size_t n, size_t gap, std::vector<ByteRun>* runs) const;
  std::vector<std::pair<size_t, size_t>> pieces_;  // offset, length
  bool staged_ = false;
};

// The same tree over any data-like file: a .PX over a table (kPrimaryIndex)
// or a .Y over the rows of a secondary index (kSecondaryTree,
// kCompositeTree).  The key is the data file's first num_key_fields fields.
void WriteIndexTree(Env* env, const std::string& path, const Header& data, FileType type,
                    const std::vector<IndexLeaf>& leaves, Pager* pager = nullptr);

// Reads the level-1 rows of an index in key order; raises EngineError
// (kCorrupt) naming the file when the tree is damaged.  With `fault`, a
// row above the lowest level whose key or count disagrees with the block
// beneath it is described there (the first one; the reading goes on).
std::vector<IndexLeaf> ReadPrimaryIndexLeaves(Env* env, const std::string& path,
                                              const Header& table, std::string* fault = nullptr);
std::vector<IndexLeaf> ReadIndexTreeLeaves(Env* env, const std::string& path, const Header& data,
                                           FileType type, std::string* fault = nullptr);

}  // namespace pdx
