// What the engine's parts that read a table's records see of it: the
// builders of its secondary indexes and the check of its chain read the
// records along the .DB's chain, a block at a time, through this, not
// through the table itself.  pdx::Table gives it (RecordsOf); the parts
// never call back into the table.
#pragma once

#include <string>

#include "platform/engine/field.h"

namespace pdx {

class DataFile;
class Pager;
class Table;
struct Header;

class RecordSource {
 public:
  virtual ~RecordSource() = default;

  // The table's .DB file as the file system spells it, and its directory.
  virtual const std::string& name() const = 0;
  virtual const std::string& dir() const = 0;
  // The .DB's header: the fields, the record size, the chain's ends.
  virtual const Header& header() const = 0;
  // The .DB: the records in table order lie along its chain of blocks,
  // from header().first_block, with the changes not yet flushed.
  virtual DataFile& data_file() = 0;
  // Raises as reading it would when the BLOB reference in `field_bytes`
  // (the bytes of BLOB field `f` of a record) does not resolve, without
  // reading the BLOB.
  virtual void CheckBlob(const FieldDef& f, const char* field_bytes) = 0;
  // The pager through which the table's batches are written (null when read
  // only or when journaling is off): files made for the table go through it.
  virtual Pager* pager() = 0;
};

// The records of an open table (table.cc).
RecordSource& RecordsOf(Table& table);

}  // namespace pdx
