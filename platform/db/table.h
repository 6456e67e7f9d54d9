// A table component: one Paradox table of an alias's directory, opened by
// name in a session, with its fields, a cursor in the order of the table or
// of one of its indexes, a filter, a master-detail range and lookups.
//
// Opening: the session is found by SessionName ("" or "Default": the
// default session), the directory through the alias DatabaseName, the table
// file by TableName without regard to case.  Declared fields are bound to
// the table fields of their names and must be of the same base kind;
// without declared fields the table makes one field per table field.  An
// IndexName must name an index of the table.  The lookup datasets of lookup
// fields are opened too.  A table opened for writing (not ReadOnly) is
// verified first, as the engine verifies every table it opens for writing:
// a damaged one raises ETableDamaged, naming the fault and the command that
// repairs the table (see VerifyTable).
//
// Master-detail: with MasterSource set to a data source over an open master
// and MasterFields naming master fields ("ID" or "A;B"), the set is the
// records whose leading fields of the index IndexName (the primary key when
// IndexName is empty) equal the master's fields, in index order.  The range
// is sought through the index and follows the master: after it opens, moves
// or posts a change of those fields, the detail stands on its first record;
// when the master closes, the range goes.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/field_defs.h"
#include "platform/db/filter_expression.h"
#include "platform/db/index_defs.h"
#include "platform/db/lookup_memo.h"
#include "platform/db/table_storage.h"
#include "platform/db/unit_of_work.h"

namespace db {

enum TTableType { ttDefault, ttParadox };

// The name of the file a table of that TableName is kept in, as a directory
// search finds it: the name itself, or with the default extension added when
// it has none ("NODOT" is kept in "NODOT.DB").  TableName is the system's
// text (code page 1251); the file name is UTF-8, as the file system keeps
// it.  Raises the engine's error for a name no table can have.
std::string TableFileName(const std::string& table_name);

class TTable : public TDataSet {
 public:
  explicit TTable(TComponent* owner = nullptr);
  ~TTable() override;

  // Settings that say which table this is; they cannot change while open.
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& alias);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& name);
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& name);
  TTableType TableType() const { return table_type_; }
  void SetTableType(TTableType type);
  // Opens the table for reading only.  A table that another program is
  // writing opens for reading too; changing it then raises the engine's
  // busy error.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only);
  // Of an open table: raises what an edit would raise when the table cannot
  // be changed (opened read-only, or another program writes it: the busy
  // error), so that a command can stop before it changes anything.
  void RequireWritable() const { CheckWritable(); }

  // The file system the engine works through (the real one unless a test
  // puts a failing or counting one in its place); set while closed.
  void SetEnv(pdx::Env* env);

  // Posts and deletes are held in the engine's buffers for WriteDelay
  // (TDataSet) and written in batches: once the oldest held-back change has
  // waited this long, the next changes (within a few of them: the clock is
  // read every few changes) write them before they are made; the session's
  // unit of work (TSession::WriteDueChanges, WriteAllChanges),
  // FlushBuffers, Close and the end of the program write them all.
  // Whether the table's batches go through the engine's journal (all or
  // nothing across a crash); on by default.  Off only for a writer whose
  // whole run is undone otherwise if it is cut short.
  void SetJournaling(bool on);
  void FlushBuffers() override;

  // Changing these while open goes to the first record of the new set.
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& name);
  TDataSource* MasterSource() const { return master_source_; }
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return master_fields_; }
  void SetMasterFields(const std::string& names);

  // Filled on opening; Update reads them from the table file, open or not.
  TFieldDefs& FieldDefs() { return field_defs_; }
  // Filled by Update, from the table file, open or not.
  TIndexDefs& IndexDefs() { return index_defs_; }

  // When a program's alteration of this table is on record
  // (pdx::AlterationRecord, in the table's directory), why the table cannot
  // be opened, for the user: busy while that program runs, an unfinished
  // alteration and what to do once it was cut short; empty otherwise.  The
  // table then may hold neither its old nor its new content: work on it
  // would be lost when the alteration is undone.
  std::string UnfinishedAlteration();

  // Change the indexes of the closed table, found by name in the alias's
  // directory.  `fields` is a ";"-separated list of field names (each
  // trimmed).  An empty name with ixPrimary declares the primary key.
  // Descending fields make the index descending.
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                const std::string& desc_fields = "");
  void DeleteIndex(const std::string& name);
  // Raises the engine's message naming the file and the fault, and the
  // command that repairs the table, when the closed table's block chain,
  // counters, free list, size or BLOB references are damaged
  // (pdx::VerifyTable): what an open for writing verifies, for a caller that
  // reads the table but must refuse it as a writer would.  One pass over the
  // table's file.  A damaged table raises ETableDamaged.
  void VerifyTable();

  void First() override;
  void Next() override;
  int RecordCount() override;
  void Delete() override;
  // Sought through the primary key when `key_fields` are its leading
  // fields, else through a secondary index that starts with them.
  Variant Lookup(const std::string& key_fields, const std::vector<Variant>& key_values,
                 const std::string& result_field) override;

 protected:
  void DoOpen() override;
  void DoClose() override;
  void DoPost() override;
  void DoCancel() override;
  int RecordWidth() const override;
  void CheckWritable() const override;
  void FilterChanged() override;
  void MasterChanged(MasterEvent event) override;

 private:
  enum class Range { kNone, kKey, kEmpty };

  std::string Directory() const;
  // The driver of the alias DatabaseName: the storage the table is kept in.
  Driver& StorageDriver() const;
  void ReadFieldDefs(TFieldDefs& defs);
  void ReadIndexDefs(TIndexDefs& defs);
  void BindFields();
  void CheckLookupFields();
  void OpenCursor();
  std::unique_ptr<pdx::IndexCursor> NewCursor(bool use_index, const std::string& index);
  void ParseFilter();
  void SyncToMaster();
  bool MasterKey(pdx::Record* key, bool* empty);
  // Moves `c` forward to the first record of the set at or after it; false
  // when the set has none there.
  bool SeekMatch(pdx::IndexCursor& c);
  bool FilterMatches(pdx::RecordId id);
  void StartOfSet(pdx::IndexCursor& c);
  void LoadCurrent();
  // Reads the record current_ into the buffer.
  void ReadCurrent();
  void ClearCurrent();
  void PlaceCursorOn(pdx::RecordId id, const pdx::Record& values);
  // Around each change: before it, writes the changes held back once their
  // delay has passed (a failure then refuses the change, which is not made);
  // after it, writes it through or notes it as held back.
  void WriteHeldBackChanges();
  void ChangeMade();
  // Writes what the engine table holds, through the session's unit of work
  // (the changes of the table ordered before this one first).
  void WriteThrough();
  // Enters or leaves the session's list of tables that hold changes back.
  void SetHeldBack(bool held);
  void ReopenStorage();
  // The walk made again over the storage, on the current record.
  void RestoreWalk();
  void Reposition();
  // The engine's name of the table's file (UTF-8).
  std::string FileName() const;
  pdx::RecordId FindByKey(const std::vector<int>& positions, const pdx::Record& key);
  bool KeyEquals(pdx::RecordId id, const std::vector<int>& positions, const pdx::Record& key);
  // The names of MasterFields, split once for every move of the master.
  const std::vector<std::string>& MasterNames();

  std::string database_name_;
  std::string session_name_;
  std::string table_name_;  // code page 1251; FileName() is the engine's name
  TTableType table_type_ = ttDefault;
  bool read_only_ = false;
  pdx::Env* env_ = pdx::Env::Default();
  std::string index_name_;
  TDataSource* master_source_ = nullptr;
  std::string master_fields_;
  std::string master_names_of_;  // the MasterFields master_names_ were split from
  std::vector<std::string> master_names_;
  TFieldDefs field_defs_;
  TIndexDefs index_defs_;

  // While open:
  std::unique_ptr<TableStorage> table_;
  // Why the table is open for reading only ("" when it is writable).
  std::string write_refusal_;
  bool refused_here_ = false;  // the refusal: this program holds the table
  bool journaling_ = true;
  // The walk: over the index in use, or the table's own order.
  std::unique_ptr<pdx::IndexCursor> cursor_;
  // A second walk for RecordCount, kept: opening an index reads its blocks.
  std::unique_ptr<pdx::IndexCursor> count_cursor_;
  bool use_index_ = false;
  std::string active_index_;
  std::unique_ptr<FilterExpression> filter_expr_;
  Range range_ = Range::kNone;
  pdx::Record range_key_;
  pdx::RecordId current_;
  pdx::Record spare_record_;  // the buffer's partner in ReadCurrent
  // The unit of work of the table's session (taken when it opens), and
  // whether this table holds changes back there.
  std::shared_ptr<UnitOfWork> work_;
  bool held_back_ = false;
  unsigned held_changes_ = 0;
  static constexpr unsigned kChangesPerClockReading = 16;
  // Lookups through secondary indexes: the indexes, read once, and a cursor
  // per index used.
  bool lookup_indexes_read_ = false;
  std::vector<pdx::IndexDef> lookup_indexes_;
  std::map<std::string, std::unique_ptr<pdx::IndexCursor>> lookup_cursors_;
  // The names of the last Lookup that resolved them all, as positions (a
  // lookup field's calls repeat them); result -1: none.  Dropped by Close.
  struct LookupNames {
    std::string keys, result_name;
    std::vector<int> positions;
    int result = -1;
  };
  LookupNames lookup_names_;
  pdx::Record lookup_key_;
  // Lookups by a one-field whole-number primary key of a text field (see
  // lookup_memo.h); dropped by every change made here and by Close.
  LookupMemo lookup_memo_;
};

}  // namespace db
