// One structure check: reads the description file, compares every described
// table with the table in the catalogue directory, then creates, alters and
// re-keys the tables one by one.
//
// A run owns its working objects (the structure model, the alias's
// parameters, the work table, the backup table and the work query); they are
// released when it ends, normally or by an error.  Errors are not caught:
// they end the run and reach the caller, which shows them.  What the run has
// already done to the catalogue stays done, with one exception: a table
// whose alteration fails after its files were copied is put back from the
// copies before the error leaves the run.
//
// An alteration is several steps (copies, ALTER TABLE, values carried back,
// keys and indexes declared again), each safe on its own.  So that a run cut
// short anywhere (killed, power gone) loses nothing, the turn is recorded
// (pdx::AlterationRecord: the table, its copies, the step reached) before
// its copies are taken, and the record goes only once the table's keys
// and indexes are built again; the copies are not swept while it exists.
//
// A run that changes the catalogue holds the catalogue's check lock (the
// file kCheckLockFile, locked) from before it touches anything to its end:
// a second check of the same catalogue meanwhile stops at once with
// ECheckBusy and changes nothing.  The system drops the lock with the
// process, so a killed check leaves none behind.  A
// run that finds a record first puts that table back from its copies, and
// then its turn comes again as usual.  Every file operation goes through
// the engine's Env, so that tests can make any of them fail.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/alteration_record.h"
#include "platform/engine/env.h"

#include "platform/db/index_defs.h"
#include "platform/db/query.h"
#include "platform/db/session.h"
#include "platform/db/table.h"
#include "platform/db/table_turn.h"
#include "platform/text/exception.h"
#include "platform/text/string_list.h"
#include "structure/check_view.h"
#include "structure/structure_model.h"

namespace structure {

// The description named a table whose name would reach outside the
// catalogue directory.
class EStructureError : public text::Exception {
 public:
  using Exception::Exception;
};

// The copies of an alteration's turn are not as they were taken (missing,
// cut, garbled) or cannot be verified: nothing was put back.
class ECopiesUntrusted : public EStructureError {
 public:
  using EStructureError::EStructureError;
};

// Another structure check is changing the catalogue now: nothing was
// changed.
class ECheckBusy : public EStructureError {
 public:
  using EStructureError::EStructureError;
};

// The file of the catalogue directory that a changing check holds locked.
// Its name is no name of a table's family.
inline constexpr char kCheckLockFile[] = ".structure-check.lock";

// Takes the check lock of the catalogue `dir` (made when missing), for as
// long as the result lives; the file goes when it is let go.  Raises
// ECheckBusy when another check holds it.
std::unique_ptr<pdx::File> LockCatalogueForCheck(pdx::Env* env, const std::string& dir);

// Whether a table whose indexes are `defs` has, as the check declares
// them, the primary key on the fields of `key` (joined by ";") and the
// case-insensitive index `name` on the fields of `fields`: the check
// leaves such a key or index as it is.
bool KeyAsDeclared(const db::TIndexDefs& defs, const std::string& key);
bool IndexAsDeclared(const db::TIndexDefs& defs, const std::string& name,
                     const std::string& fields);

class StructureCheck {
 public:
  StructureCheck(CheckView& view, db::TSession& session) : view_(view), Main_sess(session) {}

  // The file system the run works through (the real one unless a test puts
  // a failing one in its place); set before the run.
  void SetEnv(pdx::Env* env) { env_ = env; }

  // True when the description file exists and the run comes to its end;
  // false (after its message) when the file does not exist.
  bool SyncStructure(const std::string& FileName, const std::string& AliasName, bool CheckOnly);

  // The phases, in the order of a run; public so that tests can drive them.
  void ReadStructure(const std::string& FileName);
  void CheckTableNames();
  void CompareTables(const std::string& AliasName);
  void CreateMissingTable(int i);
  void AlterChangedTable(int i);
  void BackUpTableFiles(int i);
  void CopyBackValues(int i);
  void RebuildKeysAndIndexes(int i);
  // Before the first change: every table the run would alter is read for a
  // value its re-defined fields cannot take.  The copy-back would stop at
  // the first such value, after the tables before it had been changed; the
  // run stops here instead, with the copy-back's error naming the table,
  // the record and the value, and nothing changed.
  void CheckValuesCarryOver();
  // Puts back the table of an alteration that an earlier run left
  // unfinished (its record is in the catalogue directory), from its copies,
  // and removes the record.  Called by CompareTables before any table is
  // opened, unless the run only checks.  Nothing is changed when the
  // copies are not as they were taken, when the record cannot be read, or
  // when the program that wrote it still runs: the error says what to do.
  void FinishInterruptedTurn();

  // What a run would do to table i, as it does it: the statement that
  // creates it or alters it, the copies of its files taken before an
  // alteration (each entry with its copy's name), and the fields of its
  // primary key joined by ";".
  void BuildCreateStatement(int i, text::TStringList& sql) const;
  void BuildAlterStatement(int i, text::TStringList& sql) const;
  std::vector<std::pair<std::string, std::string>> BackupCopies(int i) const;
  std::string KeyFields(int i) const;

  // On an alias whose driver keeps each table's turn in one transaction (a
  // database server), the turns are its (server_turn.cc): no copies, no
  // record of a turn, no statements of the local SQL.  Known once
  // CompareTables has run.
  bool OnServer() const { return turns_ != nullptr; }
  // The turn of table i on the server, and the statements it sends there.
  db::TableTurn ServerTurn(int i) const;
  std::vector<std::string> ServerStatements(int i) const;

  // The column definition line of a field of table T, and its type alone.
  static std::string ColumnDefinition(const std::string& T, const FieldDescription& F);
  static std::string ColumnType(const FieldDescription& F);
  // A name in double quotes, an inner double quote doubled.
  static std::string Quoted(const std::string& name);

  StructureModel& model() { return model_; }
  const std::string& DatabaseDir() const { return DatabaseDir_; }
  db::TQuery* WorkQuery() { return WorkQuery_.get(); }
  // Every statement the run has sent, in order, each as its text.
  const std::vector<std::string>& SentStatements() const { return sent_; }
  // The state of a table, read through its name as every reader of
  // TableStates does.
  std::string StateOf(int i) const;
  std::string TableName(int i) const { return model_.TableStates.Names(i); }

 private:
  std::string Path(const std::string& name) const;
  void SetState(int i, const std::string& state);
  void Execute();
  void MakeWorkTable();
  // Closes WorkTable and BackupTable; a table whose held-back changes
  // cannot be written is dropped with them (its files are put back next).
  void CloseWorkTables();
  // The copy of one entry for the turn: a second name of the file where
  // the file system allows, else a copy, synced.
  void CopyForTurn(const std::string& entry, const std::string& copy);
  // Writes the record of the turn in progress with the step reached.
  void RecordStep(const std::string& step);
  // After a failure inside the turn of table i: puts the table back from
  // its copies and raises the failure (with what could not be put back).
  [[noreturn]] void FailTurn(int i, std::exception_ptr failure);
  // The turn of table i is complete: its record and its copies go.
  void EndTurn();
  // Deletes the entries named "TmpBase*.*" but the copies of a turn in
  // progress; none while a record of another program's turn is in the
  // directory (its copies are all it has of its table).
  void SweepCopies();
  // The message for a record that cannot be read: which copies are left,
  // of which table, and how to put it back by hand.
  std::string DamagedRecordMessage(const std::string& damage) const;
  void DeclareKeysAndIndexes(int i);
  void RunServerTurn(int i);
  // The server's name of the described table T; empty when it has none.
  std::string FindOnServer(const std::string& T) const;

  CheckView& view_;
  db::TSession& Main_sess;
  // The catalogue's check lock, from the comparison to the run's end (let
  // go last).
  std::unique_ptr<pdx::File> check_lock_;
  std::string AliasName_;
  StructureModel model_;
  text::TStringList BlockLines;
  text::TStringList AliasParams;
  std::string DatabaseDir_;
  std::string KeyFieldList;
  std::unique_ptr<db::TTable> WorkTable;
  std::unique_ptr<db::TTable> BackupTable;
  std::unique_ptr<db::TQuery> WorkQuery_;
  pdx::Env* env_ = pdx::Env::Default();
  bool check_only_ = false;
  // The copies left by earlier runs have been swept in this run.
  bool swept_ = false;
  // The backup copies of the table being altered: its entries, their
  // copies and the copies' digests.
  std::vector<pdx::AlterationCopy> backups_;
  // The record of the turn in progress, from its writing until the turn is
  // complete or the table is put back.
  std::optional<pdx::AlterationRecord> turn_;
  // The record, open and locked while the turn runs: another program then
  // knows it is not a turn cut short.
  std::unique_ptr<pdx::File> turn_lock_;
  std::vector<std::string> sent_;
  // The alias's turns and where its driver finds its tables, on a server.
  db::TableTurns* turns_ = nullptr;
  std::string location_;
};

// Raises ECopiesUntrusted, naming them and what to do, when a copy of
// `record` in `dir` is not as it was taken (missing, cut, garbled,
// unreadable) or cannot be verified (a record of an earlier version).
// Reads every copy; changes nothing.
void VerifyCopies(pdx::Env* env, const std::string& dir, const pdx::AlterationRecord& record);

// Puts the table of `record` back from its copies in `dir` (verified
// first: VerifyCopies): the engine's
// leftovers of a restructure of it go first (so that no later open carries
// a cut-short restructure on over the old files), then each copy is renamed
// over its entry (a copy that is gone was renamed already), the entries the
// alteration made are removed, and the record is removed.  Last, real
// copies are left under the copies' names where room allows: the restored
// files are not shared with them.  Each step can be repeated after a crash.
void PutTableBack(pdx::Env* env, const std::string& dir, const pdx::AlterationRecord& record);

}  // namespace structure
