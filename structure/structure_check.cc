#include "structure/structure_check.h"

#include <cstdio>

#include "platform/db/database_error.h"
#include "platform/db/index_defs.h"
#include "platform/files/dir_search.h"
#include "platform/files/file_ops.h"
#include "platform/files/line_reader.h"
#include "platform/text/strings.h"
#include "structure/description_reader.h"

namespace structure {
namespace {

const char kFalse[] = "False";
const char kTrue[] = "True";
const char kNew[] = "New";
const char kBackupPrefix[] = "TmpBase";

}  // namespace

std::string StructureCheck::Path(const std::string& name) const {
  return files::JoinPath(DatabaseDir_, name);
}

std::string StructureCheck::StateOf(int i) const {
  return model_.TableStates.Values(TableName(i));
}

void StructureCheck::SetState(int i, const std::string& state) {
  model_.TableStates.SetValue(TableName(i), state);
}

// The run, step by step.
bool StructureCheck::SyncStructure(const std::string& FileName, const std::string& AliasName,
                                   bool CheckOnly) {
  view_.SetProgressPosition(0);
  view_.ProcessMessages();
  if (!files::FileExists(FileName)) {
    view_.ShowMessage("File Not Found - " + FileName);
    return false;
  }
  check_only_ = CheckOnly;
  ReadStructure(FileName);
  CheckTableNames();
  CompareTables(AliasName);

  WorkQuery_ = std::make_unique<db::TQuery>();
  WorkQuery_->SetDatabaseName(AliasName);
  WorkQuery_->SetSessionName(Main_sess.SessionName());
  BackupTable = std::make_unique<db::TTable>();
  BackupTable->SetDatabaseName(AliasName);
  BackupTable->SetSessionName(Main_sess.SessionName());
  BackupTable->SetTableType(db::ttParadox);
  const int count = model_.TableStates.Count();
  view_.SetProgressMax(count);
  view_.SetProgressPosition(0);
  view_.Repaint();

  for (int i = 0; i < count; ++i) {
    view_.SetStatus(model_.TableCaptions.Strings(i));
    KeyFieldList.clear();
    if (!CheckOnly) {
      VerifyBeforeChange(i);
      std::string state = StateOf(i);
      if (state == kFalse) {
        // Neither created nor altered.
      } else if (state == kNew) {
        CreateMissingTable(i);
      } else {
        AlterChangedTable(i);
      }
      RebuildKeysAndIndexes(i);
    }
    view_.StepProgress();
  }
  WorkTable.reset();
  BackupTable.reset();
  WorkQuery_.reset();
  return true;
}

// A table its turn will change (altered, its key declared, its named
// indexes built again) is verified first: a damaged one ends the run with
// the engine's message naming the file and the fault before anything of it
// is touched.  A table the turn leaves alone is not read.
void StructureCheck::VerifyBeforeChange(int i) {
  const std::string state = StateOf(i);
  if (state == kNew) return;
  bool changes = state == kTrue;
  for (const FieldDescription& F : model_.TableFields[i]) changes = changes || F.KeyMark == "*";
  const text::TStringList* indexes = model_.TableIndexes[i].get();
  changes = changes || (indexes != nullptr && indexes->Count() > 0);
  if (!changes) return;
  WorkTable->SetTableName(TableName(i));
  WorkTable->VerifyTable();
}

void StructureCheck::ReadStructure(const std::string& FileName) {
  files::LineReader file;
  file.Open(FileName);
  ReadDescription(file, model_, BlockLines);
  file.Close();
}

// Table names are file names of the catalogue directory; a name that could
// lead elsewhere stops the run before anything is touched.
void StructureCheck::CheckTableNames() {
  for (int i = 0; i < model_.TableStates.Count(); ++i) {
    std::string name = TableName(i);
    bool bad = name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos;
    for (unsigned char c : name) bad = bad || c < 32;
    if (bad) {
      throw EStructureError("Invalid table name in the description: \"" + name +
                            "\" (a table name may not hold \"/\", \"\\\", \"..\" or control "
                            "characters)");
    }
  }
}

// Finds the catalogue directory through the alias and marks every table
// "New" (no such file), "True" (a field absent or different) or leaves it
// "False"; sets each field's Absent and Changed.
void StructureCheck::CompareTables(const std::string& AliasName) {
  AliasName_ = AliasName;
  Main_sess.GetAliasParams(AliasName, AliasParams);
  // Nothing is made before the alias is known to name a directory: without
  // its path setting first, the text taken below would be another
  // setting's, and an empty one would stand for the current directory.
  Main_sess.AliasPath(AliasName);
  // The path setting's value: the first line from its sixth character on.
  DatabaseDir_ = text::Copy(AliasParams.Strings(0), 6, std::string::npos);
  // A check that only compares makes nothing, not even the directory.
  if (!check_only_ && !files::FileExists(DatabaseDir_)) files::CreateDir(DatabaseDir_);

  WorkTable = std::make_unique<db::TTable>();
  WorkTable->SetDatabaseName(AliasName);
  WorkTable->SetSessionName(Main_sess.SessionName());
  WorkTable->SetTableType(db::ttParadox);

  for (int i = 0; i < model_.TableStates.Count(); ++i) {
    const std::string T = TableName(i);
    files::DirSearch search;
    files::SearchRec rec;
    // The table is sought under the name the engine keeps it in: a table
    // described without an extension is created with one.
    bool found = search.FindFirst(Path(db::TableFileName(T)), files::faAnyFile, &rec);
    search.FindClose();
    if (!found) {
      SetState(i, kNew);
      continue;
    }
    WorkTable->SetTableName(rec.Name);
    WorkTable->Open();
    // Every table is re-keyed, most are altered: a table that another
    // program writes stops the run here, before any table is changed.
    if (!check_only_) WorkTable->RequireWritable();
    const db::TFieldDefs& defs = WorkTable->FieldDefs();
    for (FieldDescription& F : model_.TableFields[i]) {
      const db::TFieldDef* D = nullptr;
      for (int k = 0; k < defs.Count(); ++k) {
        if (defs[k].Name() == F.FieldName) {
          D = &defs[k];
          break;
        }
      }
      if (D == nullptr) {
        F.Absent = true;
        F.Changed = true;
      } else {
        const std::string& t = F.FieldTypeText;
        switch (D->DataType()) {
          case db::ftString:
            // The size counts only for a field described as text: a text
            // field described otherwise is changed by its type alone.
            if (t != "String" || text::StrToInt(F.FieldSizeText) != D->Size()) F.Changed = true;
            break;
          case db::ftSmallint: F.Changed = F.Changed || t != "SmallInt"; break;
          case db::ftInteger: F.Changed = F.Changed || t != "Integer"; break;
          case db::ftBoolean: F.Changed = F.Changed || t != "Boolean"; break;
          case db::ftDate: F.Changed = F.Changed || t != "Date"; break;
          case db::ftTime: F.Changed = F.Changed || t != "Time"; break;
          case db::ftAutoInc: F.Changed = F.Changed || t != "AutoInc"; break;
          case db::ftMemo: F.Changed = F.Changed || t != "Blob(0,0)"; break;
          case db::ftGraphic: F.Changed = F.Changed || t != "Blob(0,5)"; break;
          default: break;  // not compared: counts as present and unchanged
        }
        F.Absent = false;
      }
      if (F.Changed) SetState(i, kTrue);
    }
    WorkTable->Close();
  }
}

std::string StructureCheck::Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string StructureCheck::ColumnType(const FieldDescription& F) {
  if (F.FieldTypeText == "String") return "CHAR(" + F.FieldSizeText + ")";
  return F.FieldTypeText;
}

std::string StructureCheck::ColumnDefinition(const std::string& T, const FieldDescription& F) {
  return Quoted(T) + "." + Quoted(F.FieldName) + " " + ColumnType(F);
}

void StructureCheck::Execute() {
  sent_.push_back(WorkQuery_->SQL().Text());
  WorkQuery_->ExecSQL();
}

void StructureCheck::BuildCreateStatement(int i, text::TStringList& sql) const {
  const std::string T = TableName(i);
  const std::vector<FieldDescription>& fields = model_.TableFields[i];
  sql.Clear();
  sql.Add("Create Table " + Quoted(T) + " (");
  for (size_t k = 0; k < fields.size(); ++k) {
    sql.Add(ColumnDefinition(T, fields[k]));
    if (k + 1 < fields.size()) sql.Add(", ");
  }
  sql.Add(")");
}

void StructureCheck::CreateMissingTable(int i) {
  WorkQuery_->Close();
  BuildCreateStatement(i, WorkQuery_->SQL());
  Execute();
}

void StructureCheck::BuildAlterStatement(int i, text::TStringList& sql) const {
  const std::string T = TableName(i);
  sql.Clear();
  sql.Add("Alter Table " + Quoted(T) + " ");
  bool written = false;
  auto separator = [&] {
    // Read the text back, add "," and write it again: the comma becomes
    // a line of its own.
    if (written) sql.SetText(sql.Text() + ",");
  };
  for (const FieldDescription& F : model_.TableFields[i]) {
    if (F.Absent) {
      separator();
      sql.Add(" ADD ");
      sql.Add(ColumnDefinition(T, F));
      written = true;
    } else if (F.Changed) {
      separator();
      sql.Add(" Drop " + Quoted(T) + "." + Quoted(F.FieldName) + ", ");
      sql.Add(" ADD ");
      sql.Add(ColumnDefinition(T, F));
      written = true;
    }
  }
}

void StructureCheck::AlterChangedTable(int i) {
  const std::string T = TableName(i);
  BackUpTableFiles(i);
  try {
    WorkQuery_->Close();
    BuildAlterStatement(i, WorkQuery_->SQL());
    Execute();
    CopyBackValues(i);
  } catch (...) {
    // The table goes back to what it was before its turn; only then does
    // the error go on.
    RestoreFromBackup(i);
    throw;
  }
}

// Copies every entry of the table's family to "TmpBase" + i + its extension.
// A copy is a second name of the same file where the file system allows:
// the alteration writes the table's new files under other names and renames
// them into place, so the old files, and with them the copies, keep their
// content, and a copy costs nothing however large the table.
std::vector<std::pair<std::string, std::string>> StructureCheck::BackupCopies(int i) const {
  const std::string T = TableName(i);
  size_t dot = T.find('.');
  std::string P = dot == std::string::npos ? T : T.substr(0, dot + 1);
  // Only entries named like the table up to its first dot belong to it (a
  // name without a dot would otherwise take in the whole directory).
  std::string base = T.substr(0, dot);
  std::vector<std::pair<std::string, std::string>> copies;
  files::DirSearch search;
  files::SearchRec E;
  for (bool more = search.FindFirst(Path(P + "*"), files::faAnyFile, &E); more;
       more = search.FindNext(&E)) {
    if (!text::SameText(E.Name.substr(0, E.Name.find('.')), base)) continue;
    size_t edot = E.Name.find('.');
    std::string X = edot == std::string::npos ? E.Name.substr(0, 10) : E.Name.substr(edot, 10);
    copies.emplace_back(E.Name, kBackupPrefix + text::IntToStr(i) + X);
  }
  search.FindClose();
  return copies;
}

void StructureCheck::BackUpTableFiles(int i) {
  backups_.clear();
  for (const auto& [entry, copy] : BackupCopies(i)) {
    files::LinkOrCopyFile(Path(entry), Path(copy));
    backups_.emplace_back(entry, copy);
  }
}

void StructureCheck::CopyBackValues(int i) {
  const std::string T = TableName(i);
  WorkTable->SetTableName(T);
  WorkTable->Open();
  BackupTable->SetTableName(kBackupPrefix + text::IntToStr(i) + ".DB");
  BackupTable->Open();
  while (!WorkTable->Eof()) {
    WorkTable->Edit();
    for (const FieldDescription& F : model_.TableFields[i]) {
      if (F.Changed && !F.Absent) {
        WorkTable->FieldByName(F.FieldName)->SetValue(BackupTable->FieldByName(F.FieldName)->Value());
      }
    }
    WorkTable->Post();
    WorkTable->Next();
    BackupTable->Next();
  }
  WorkTable->Close();
  BackupTable->Close();
}

// Puts the table's files back from its copies: every copied entry is
// restored and every other entry of the family (made by the alteration) is
// removed.
void StructureCheck::RestoreFromBackup(int i) {
  WorkTable->Close();
  BackupTable->Close();
  if (backups_.empty()) return;
  const std::string T = TableName(i);
  std::string base = T.substr(0, T.find('.'));
  files::DirSearch search;
  files::SearchRec E;
  std::vector<std::string> made;
  for (bool more = search.FindFirst(Path(base + ".*"), files::faAnyFile & ~files::faDirectory, &E);
       more; more = search.FindNext(&E)) {
    bool copied = false;
    for (const auto& b : backups_) copied = copied || b.first == E.Name;
    if (!copied) made.push_back(E.Name);
  }
  search.FindClose();
  for (const std::string& m : made) std::remove(Path(m).c_str());
  // Each entry is put back in one step, and the copies stay.
  for (const auto& [entry, copy] : backups_) files::LinkOrCopyFile(Path(copy), Path(entry));
}

std::string StructureCheck::KeyFields(int i) const {
  std::string list;
  for (const FieldDescription& F : model_.TableFields[i]) {
    if (F.KeyMark == "*") list += text::Trim(F.FieldName) + ";";
  }
  if (!list.empty()) list.pop_back();
  return list;
}

// Sweeps the temporary copies, then declares the table's primary key and
// its named indexes again.
void StructureCheck::RebuildKeysAndIndexes(int i) {
  files::DeleteFilesByMask(Path(std::string(kBackupPrefix) + "*.*"));
  WorkTable->SetTableName(TableName(i));
  KeyFieldList = KeyFields(i);
  if (!KeyFieldList.empty()) {
    WorkTable->AddIndex("", KeyFieldList, db::TIndexOptions{db::ixPrimary, db::ixUnique});
  }
  text::TStringList* indexes = model_.TableIndexes[i].get();
  if (indexes == nullptr) return;
  const int lines = indexes->Count();
  for (int k = 0; k < lines; ++k) {
    WorkTable->IndexDefs().Update();
    const std::string name = text::Trim(indexes->Names(k));
    try {
      WorkTable->IndexDefs().Find(name);
      WorkTable->DeleteIndex(name);
    } catch (...) {
      // An index that is not there, or cannot be removed, is left as it is.
    }
    WorkTable->AddIndex(name, text::Trim(indexes->Values(indexes->Names(k))),
                        db::TIndexOptions{db::ixCaseInsensitive});
  }
}

}  // namespace structure
