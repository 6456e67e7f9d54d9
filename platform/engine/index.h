// Indexes of a table: the primary key and named secondary indexes.
//
// Secondary indexes live in the table's family files: NAME.Xnn + NAME.Ynn for
// a single-field, case-sensitive, ascending, non-unique index named after its
// field (nn = the field's number), NAME.XGn + NAME.YGn for every other one
// (n = the lowest free number; the name is stored in the .XGn header).  The
// .X file holds one row per record, sorted: the index fields, then the
// primary key fields and the record's data block (keyed tables), or the
// record number, data block and slot (unkeyed tables).  The .Y file is a
// B-tree over the .X file, laid out like a primary index.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/field.h"

namespace pdx {

struct IndexDef {
  std::string name;                 // empty for the primary key
  std::vector<std::string> fields;  // field names, in index order
  bool primary = false;
  bool unique = false;
  bool case_insensitive = false;
  bool descending = false;
};

// The table's indexes: the primary key first (when the table has one), then
// the secondary indexes by file name.
std::vector<IndexDef> ListIndexes(const std::string& dir, const std::string& table,
                                  Env* env = Env::Default());

// Adds an index to a closed table.  Field names are matched without regard
// to case; an unknown one raises kNotFound naming it.
//  - primary: the table's own key already -> nothing changes; another key ->
//    the table is rewritten with the key fields first, in key order; records
//    holding duplicate keys raise kKeyViolation and leave the table as it was.
//  - secondary: a named index (its name must be new, without regard to case)
//    built from the records; a unique one over duplicates raises
//    kKeyViolation.
void AddIndex(const std::string& dir, const std::string& table, const IndexDef& def,
              Env* env = Env::Default());

// Removes a secondary index by name (without regard to case); kNotFound when
// the table has none of that name.
void DeleteIndex(const std::string& dir, const std::string& table, const std::string& name,
                 Env* env = Env::Default());

}  // namespace pdx
