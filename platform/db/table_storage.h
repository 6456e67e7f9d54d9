// The storage under a table component: what TTable asks of the database its
// alias names, so that the component and the features over it work the same
// whichever driver keeps the records.  A driver is chosen by the alias's
// type (see TSession::AliasDriver); the Paradox one (paradox_driver.h) keeps
// a directory of Paradox tables through the engine.
//
// Records, values, field and index definitions and record ids are the
// engine's plain value types (platform/engine/field.h, index.h, table.h):
// they are the layer's vocabulary, whatever keeps the records.  Failures are
// raised as the engine's errors (pdx::EngineError with its kind: busy, not
// found, damaged ...); the component turns them into its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/field.h"
#include "platform/engine/index.h"
#include "platform/engine/table.h"

namespace db {

class TableTurns;

// One open table: reads by record id, walks in its own order and along its
// indexes, changes, and the batch that writes the changes made so far.
class TableStorage {
 public:
  virtual ~TableStorage() = default;

  virtual const std::vector<pdx::FieldDef>& fields() const = 0;
  // Position of a field: exact name first, then without regard to case; -1.
  virtual int FieldIndex(const std::string& name) const = 0;
  // The number of leading fields that form the primary key (0: none).
  virtual int key_fields() const = 0;
  virtual uint32_t record_count() const = 0;

  // The table's own order (key order for a keyed table); First() of an
  // empty table gives an invalid id.
  virtual pdx::RecordId First() = 0;
  virtual pdx::RecordId Next(pdx::RecordId id) = 0;
  // The record whose key is the least at or above `key` (invalid: none).
  virtual pdx::RecordId SeekKey(const pdx::Record& key) = 0;
  // Into `out`, whose values keep their room.
  virtual void ReadInto(pdx::RecordId id, pdx::Record* out) = 0;
  virtual pdx::Value ReadField(pdx::RecordId id, int field) = 0;
  // A walk along the index `name` ("" : the primary key); raises kNotFound
  // when the table has no such index.
  virtual std::unique_ptr<pdx::IndexCursor> OpenIndex(const std::string& name) = 0;
  // The table's indexes, the primary key among them.
  virtual std::vector<pdx::IndexDef> ListIndexes() = 0;
  // Lets go of what reads at random kept cached beyond the table's own
  // budget.
  virtual void TrimCache() = 0;
  // Whether a read of a record not held here is a round trip to a server
  // (a lookup memo then pays off after a few lookups, see lookup_memo.h).
  virtual bool ReadsCostRoundTrips() const { return false; }

  // Changes, each returning the id of the record it leaves current
  // (Delete: the one that followed).  They may be held in the storage's
  // buffers until Flush.
  virtual pdx::RecordId Append(const pdx::Record& values) = 0;
  virtual pdx::RecordId Update(pdx::RecordId id, const pdx::Record& values) = 0;
  virtual pdx::RecordId Delete(pdx::RecordId id) = 0;
  // Writes the changes made so far as one all-or-nothing batch.
  virtual void Flush() = 0;
  // Whether batches are all or nothing across a crash (on by default).
  virtual void SetJournaling(bool on) = 0;
  // Writes what is held and lets the table go.
  virtual void Close() = 0;
};

// The tables of one kind of database: opening them, the work on a closed
// table, and statements.  `location` is what the alias names (for the Paradox
// driver, the directory); `table` the table's name as the driver keeps it
// (see FileName).
class Driver {
 public:
  virtual ~Driver() = default;

  // The name a table of that TableName (UTF-8) is kept under; raises the
  // engine's error for a name no table can have.
  virtual std::string FileName(const std::string& table_name) const = 0;
  // Opens a table; a writable open of a damaged table raises its damage.
  virtual std::unique_ptr<TableStorage> Open(const std::string& location, const std::string& table,
                                             bool writable, pdx::Env* env) = 0;
  // Definitions of a closed table.
  virtual std::vector<pdx::FieldDef> ReadFields(const std::string& location,
                                                const std::string& table, pdx::Env* env) = 0;
  virtual std::vector<pdx::IndexDef> ListIndexes(const std::string& location,
                                                 const std::string& table, pdx::Env* env) = 0;
  virtual void AddIndex(const std::string& location, const std::string& table,
                        const pdx::IndexDef& def, pdx::Env* env) = 0;
  virtual void DeleteIndex(const std::string& location, const std::string& table,
                           const std::string& name, pdx::Env* env) = 0;
  // Raises the damage a writable open would refuse the table for.
  virtual void Verify(const std::string& location, const std::string& table, pdx::Env* env) = 0;
  // Raises, as a busy or invalid engine error, why the table may not be
  // opened while another program's alteration of it is on record.
  virtual void RefuseUnderAlteration(const std::string& location, const std::string& table,
                                     pdx::Env* env) = 0;
  // Runs a statement that returns no rows (CREATE, ALTER, DROP TABLE,
  // CREATE, DROP INDEX, INSERT ...); `statement` as TQuery's text.
  virtual void ExecuteSql(const std::string& location, const std::string& statement,
                          pdx::Env* env) = 0;
  // The structure check's turns on this driver's tables, each one
  // transaction (platform/db/table_turn.h); null for a driver whose tables
  // are files, on which the check works with copies of them.
  virtual TableTurns* Turns() { return nullptr; }
};

}  // namespace db
