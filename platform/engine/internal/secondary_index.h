// Secondary indexes as files beside their table (see index.h for the names).
//
// Row of a .Xnn/.XGn file:
//   keyed table:   index fields | primary key fields | Blk Num (Short)
//   unkeyed table: index fields | Tup No (Long, record number from 1) |
//                  Blk Num (Short) | Tup Offset (Short, slot in the block)
// Rows are sorted by every field but the last (the key count at 0x23), the
// index fields by the index's own comparison (case folding, descending).
// Header 0x55 holds the options: 0x01 case-insensitive, 0x10 descending,
// 0x20 unique; a descending field also has bit 15 in the field-number array.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/header.h"
#include "platform/engine/internal/key.h"
#include "platform/engine/internal/row_sort.h"

namespace pdx {

class RecordSource;

struct SecondaryIndex {
  IndexDef def;
  std::vector<int> positions;  // table positions of the index fields
  std::string x_file;          // names in the table's directory
  std::string y_file;
  bool composite = false;  // .XGn rather than .Xnn
};

// The row layout of an index of `table`.
struct RowLayout {
  std::vector<FieldDef> fields;
  std::vector<uint16_t> field_numbers;
  int key_fields = 0;   // fields the rows are sorted by
  int index_bytes = 0;  // bytes of the index fields at the row's start
  int record_size = 0;
  KeyOrder order;        // over key_fields
  KeyOrder index_order;  // over the index fields only
  bool keyed = false;
};
RowLayout MakeRowLayout(const Header& table, const SecondaryIndex& index);

// Where a row of layout `l` holds its Blk Num (the data block of its record).
inline int BlockNumberOffset(const RowLayout& l) {
  return l.keyed ? l.record_size - 2 : l.index_bytes + 4;
}
// The data block the row `row` of layout `l` names (a Short in data
// encoding, stored as a tree stores its block numbers).
inline uint16_t RowBlock(const RowLayout& l, const char* row) {
  return GetTreeU16(row + BlockNumberOffset(l));
}

// The indexes whose rows files (ListIndexRowsFiles) are `rows_files` of
// `dir`, beside a table of header `table`.
std::vector<SecondaryIndex> FindSecondaryIndexes(Env* env, const std::string& dir,
                                                 const std::vector<std::string>& rows_files,
                                                 const Header& table);

// The definition of the index whose rows file `x_file` of `dir` has the
// header `x_header` (its .Y found beside it).  Raises EngineError(kCorrupt)
// naming the file when the header does not describe an index of `table`.
SecondaryIndex ReadSecondaryIndexDef(Env* env, const std::string& dir, const std::string& x_file,
                                     const Header& x_header, const Header& table);

// File names for a new index of `table_file`: .Xnn when the index is a
// plain one over one field named after it, else the lowest free .XGn.
void NameIndexFiles(Env* env, const std::string& dir, const std::string& table_file,
                    const Header& table, SecondaryIndex* index);

// Makes the index row of one record: the index fields (in capitals for a
// case-insensitive index), then the primary key and the data block (keyed
// table) or the record number, data block and slot (unkeyed table).
class RowMaker {
 public:
  RowMaker(const Header& table, const SecondaryIndex& index);
  const RowLayout& layout() const { return layout_; }
  // Writes the row (layout().record_size bytes) of record `rec`, the
  // `number`-th record of the table (from 1), at `slot` of data block
  // `block`, to `out`.
  void Make(const char* rec, uint16_t block, int slot, int64_t number, char* out) const;

 private:
  // Where an index field comes from in the record, where it goes in the
  // row, and whether it is put in capitals.
  struct Part {
    int from, to, bytes;
    bool capitals;
  };
  RowLayout layout_;
  std::vector<Part> parts_;
  uint8_t capitals_[256];
};

// The rows the index must hold for the table's records, read back one at a
// time in the index's order.  They are made and sorted when this is built,
// within the sort's budget (SortBudget): past it, in sorted runs written to
// `spill` and merged as they are read, so that memory stays bounded however
// large the table.  A unique index over records with equal index fields
// raises kKeyViolation from Next, at the second of them.
class WantedRows {
 public:
  WantedRows(RecordSource& table, const SecondaryIndex& index, SpillFile* spill);
  ~WantedRows();
  WantedRows(const WantedRows&) = delete;
  WantedRows& operator=(const WantedRows&) = delete;

  size_t size() const;
  // Writes the next row, full width, to `out`; false after the last.
  bool Next(char* out);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// Writes the .X and .Y files of `index` from the table's records.
void BuildSecondaryIndex(Env* env, RecordSource& table, const SecondaryIndex& index);
// The same for several indexes of one table, from one walk over its records;
// the indexes are written one after another, as BuildSecondaryIndex would
// write them in turn (a unique index over duplicates raises kKeyViolation
// once the indexes before it are written).
void BuildSecondaryIndexes(Env* env, RecordSource& table,
                           const std::vector<SecondaryIndex>& indexes);

}  // namespace pdx
