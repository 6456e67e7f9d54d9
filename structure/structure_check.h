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
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/query.h"
#include "platform/db/session.h"
#include "platform/db/table.h"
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

class StructureCheck {
 public:
  StructureCheck(CheckView& view, db::TSession& session) : view_(view), Main_sess(session) {}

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
  void VerifyBeforeChange(int i);

  // What a run would do to table i, as it does it: the statement that
  // creates it or alters it, the copies of its files taken before an
  // alteration (each entry with its copy's name), and the fields of its
  // primary key joined by ";".
  void BuildCreateStatement(int i, text::TStringList& sql) const;
  void BuildAlterStatement(int i, text::TStringList& sql) const;
  std::vector<std::pair<std::string, std::string>> BackupCopies(int i) const;
  std::string KeyFields(int i) const;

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
  void RestoreFromBackup(int i);

  CheckView& view_;
  db::TSession& Main_sess;
  std::string AliasName_;
  StructureModel model_;
  text::TStringList BlockLines;
  text::TStringList AliasParams;
  std::string DatabaseDir_;
  std::string KeyFieldList;
  std::unique_ptr<db::TTable> WorkTable;
  std::unique_ptr<db::TTable> BackupTable;
  std::unique_ptr<db::TQuery> WorkQuery_;
  // The backup copies of the table being altered: its entries and their copies.
  std::vector<std::pair<std::string, std::string>> backups_;
  std::vector<std::string> sent_;
  bool check_only_ = false;
};

}  // namespace structure
