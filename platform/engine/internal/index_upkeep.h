// Secondary indexes kept up to date in place: a change of the table adds
// and removes the rows of the index files it touches, instead of a build of
// the whole index.
//
// A .Xnn/.XGn file is a keyed file of rows (secondary_index.h) and its
// .Ynn/.YGn a tree over its blocks laid out like a primary index: each row of
// the tree's lowest level names an .X block, its first key and its row
// count; each row above names a tree block, its first key and the sum of
// the counts beneath (at most 0xFFFF, as a whole build writes it).  A row
// goes into the .X block the tree leads to; a full block is split in two and
// the tree gets a row for the new one (a full tree block splits the same
// way; the root keeps its block, its rows going into two new ones beneath
// it).  A block left empty leaves the chain and the tree (the first block of
// the .X stays first: the rows of the block after it move into it).  Blocks
// are not merged otherwise.
//
// Every row of a keyed table names the data block that holds its record
// (Blk Num).  When records move to another block (a data block split in
// two, the first block taking over the records of the block after it), the
// table notes each moved record, and its row in every index, found by its
// key (index fields, then primary key), gets the new block number in place;
// one split moves half a block.
//
// Changes are noted as they are made and written by Apply, with the table's
// batch: both files are written through the family's pager, so that a
// batch stays all or nothing.  An index whose files do not agree with the
// table (its row count, its layout, a row to remove that is not there) is
// built again whole instead, as is every index after changes the rows of
// an index cannot follow (a bulk load; the record numbers of an unkeyed
// table moving), or when a batch holds so many changes that a build costs
// less.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/pager.h"
#include "platform/engine/internal/secondary_index.h"

namespace pdx {

class Table;

class IndexUpkeep {
 public:
  IndexUpkeep(Env* env, std::string dir, std::string table_name, const Header& table,
              const std::vector<SecondaryIndex>& indexes);
  ~IndexUpkeep();
  IndexUpkeep(const IndexUpkeep&) = delete;
  IndexUpkeep& operator=(const IndexUpkeep&) = delete;

  // Notes a record added to the table (raw bytes), at `slot` of data block
  // `block`, the `number`-th record (from 1; unkeyed tables).
  void Added(const char* rec, uint16_t block, int slot, int64_t number);
  // Notes a record removed from a keyed table.
  void Removed(const char* rec);
  // Notes that a record of a keyed table (raw bytes, its row present or
  // noted) now lies in data block `block`.
  void Moved(const char* rec, uint16_t block);
  // Notes a record of a keyed table changed from `old_rec` to `new_rec`,
  // now in data block `block`: the indexes whose rows differ change.
  void Changed(const char* old_rec, const char* new_rec, uint16_t block);
  // Whether the rows of some index differ between the two records.
  bool Touches(const char* old_rec, const char* new_rec) const;

  // Changes noted and not yet applied.
  size_t pending() const { return pending_; }
  // Forgets the noted changes (the indexes are to be built whole) and lets
  // go of the open files, which a build replaces.
  void Discard();

  // Applies the noted changes to the files' blocks, to be written through
  // `pager` (null: in place without a journal).  `records` is the table's
  // record count.  Returns the indexes that must be built whole instead
  // (their noted changes dropped).  A unique index given a value it holds
  // already raises kKeyViolation; the caller then builds the indexes whole.
  std::vector<SecondaryIndex> Apply(Pager* pager, uint32_t records);
  // Notes with the pager what Write will overwrite (DataFile::NoteChanges).
  void NoteChanges();
  // Writes what Apply changed; Sync makes it durable.
  void Write();
  void Sync();

 private:
  class Files;
  enum class OpKind : uint8_t { kAdd, kRemove, kMove };
  struct Op {
    OpKind kind;
    std::string row;
  };
  struct PerIndex {
    SecondaryIndex index;
    RowMaker maker;
    std::vector<Op> ops;
    std::unique_ptr<Files> files;  // open once changes were applied
    PerIndex(const Header& table, const SecondaryIndex& si);
    ~PerIndex();
    PerIndex(PerIndex&&) noexcept;
  };
  bool RowDiffers(const PerIndex& p, const char* old_rec, const char* new_rec) const;
  void Note(PerIndex& p, OpKind kind, const char* rec, uint16_t block, int slot, int64_t number);
  // Applies the noted changes of one index to its open files; false when
  // the files turn out to be out of date.
  bool ApplyOps(PerIndex& p);

  Env* env_;
  std::string dir_;
  std::string table_name_;
  std::vector<int> offsets_;  // field offsets of the table's records
  int key_bytes_ = 0;         // bytes of the table's primary key
  std::vector<PerIndex> indexes_;
  size_t pending_ = 0;
  std::string scratch_;
};

}  // namespace pdx
