#include "structure/structure_check.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>

#include "platform/db/database_error.h"
#include "platform/db/index_defs.h"
#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/files/dir_search.h"
#include "platform/files/file_ops.h"
#include "platform/files/line_reader.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "structure/carry_over.h"
#include "structure/description_reader.h"
#include "structure/field_type_words.h"

namespace structure {
namespace {

const char kFalse[] = "False";
const char kTrue[] = "True";
const char kNew[] = "New";
const char kBackupPrefix[] = "TmpBase";
const char kTurnAdvice[] =
    "run the structure check again: it puts the table back from these copies and alters it again";

// The part of a file name before its first dot: the entries of one table
// share it.
std::string BaseName(const std::string& name) {
  return name.substr(0, name.find('.'));
}

// What went wrong, for a message.
std::string What(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Copies `from` to `to` through the Env, created anew, and syncs it.  The
// messages are those of the file copy the check has always used; a read or
// write error names the file and the system's reason.
void CopyThroughEnv(pdx::Env* env, const std::string& from, const std::string& to) {
  std::unique_ptr<pdx::File> in;
  try {
    in = env->Open(from, pdx::OpenMode::kRead);
  } catch (const pdx::EngineError& e) {
    throw files::EFOpenError("Cannot open file " + pdx::FileText(from) + " (" + e.what() + ")");
  }
  std::unique_ptr<pdx::File> out;
  try {
    out = env->Open(to, pdx::OpenMode::kCreate);
  } catch (const pdx::EngineError& e) {
    throw files::EFCreateError("Cannot create file " + pdx::FileText(to) + " (" + e.what() + ")");
  }
  std::string buf;
  const uint64_t size = in->Size();
  for (uint64_t at = 0; at < size;) {
    buf.resize(static_cast<size_t>(std::min<uint64_t>(size - at, 1u << 20)));
    size_t got;
    try {
      got = in->Read(at, buf.size(), buf.data());
    } catch (const pdx::EngineError& e) {
      throw files::EReadError(std::string("Stream read error: ") + e.what());
    }
    if (got == 0) break;
    buf.resize(got);
    try {
      out->Write(at, buf);
    } catch (const pdx::EngineError& e) {
      throw files::EWriteError(std::string("Stream write error: ") + e.what());
    }
    at += got;
  }
  try {
    out->Sync();
  } catch (const pdx::EngineError& e) {
    throw files::EWriteError(std::string("Stream write error: ") + e.what());
  }
}

// The engine's leftovers of a restructure of the table `base`: its marker,
// its temporary family and files a cut-short write left.
bool IsRestructureLeftover(const std::string& name, const std::string& base) {
  pdx::ParsedFileName p;
  if (!pdx::ParseFileName(name, &p)) return false;
  if (pdx::SameFileName(p.base, pdx::RestructureBase(base))) return true;
  return (p.kind == pdx::FileKind::kRestructurePlan || p.kind == pdx::FileKind::kTemporary) &&
         pdx::SameFileName(p.base, base);
}

// The steps that put the table `base` back by hand from `copies` (entry,
// copy) in `dir`: each copy that is there renamed to its entry (one that
// is gone was renamed already), then the table's files that have no copy
// (made by the alteration) and the leftovers of its restructure deleted.
std::string ByHand(pdx::Env* env, const std::string& dir, const std::string& base,
                   const std::vector<std::pair<std::string, std::string>>& copies) {
  std::string renames, deletes;
  for (const auto& [entry, copy] : copies) {
    if (!env->FileExists(files::JoinPath(dir, copy))) continue;
    renames += (renames.empty() ? "" : ", ") + pdx::FileText(copy) + " to " + pdx::FileText(entry);
  }
  for (const std::string& e : env->ListDir(dir)) {
    const bool entry =
        pdx::SameFileName(BaseName(e), base) && !pdx::SameFileName(e, pdx::kAlterationRecordFile);
    if (!entry && !IsRestructureLeftover(e, base)) continue;
    bool kept = false;
    for (const auto& c : copies) kept = kept || pdx::SameFileName(c.first, e);
    if (!kept) deletes += (deletes.empty() ? "" : ", ") + pdx::FileText(e);
  }
  return "rename " + renames + (deletes.empty() ? "" : "; delete " + deletes);
}

// The entries of the catalogue directory, listed once for the comparison
// of every table (a listing per table would read the whole directory, which
// grows with the tables, once for each of them), by their names folded to
// capitals as a search folds them.
class CatalogueEntries {
 public:
  CatalogueEntries(pdx::Env* env, const std::string& dir) : env_(env), dir_(dir) {
    try {
      for (std::string& e : env->ListDir(dir)) {
        std::string key = text::UpperCase1251(e);
        by_folded_.emplace(std::move(key), std::move(e));
      }
    } catch (const pdx::EngineError&) {
      // A missing directory holds no table.
    }
  }

  // The first entry, in the directory's order, named `name` without regard
  // to case that is still there (a directory too), as a search with every
  // attribute finds it; empty when there is none.  A name with wildcards is
  // searched for as before.
  std::string Find(const std::string& name) const {
    if (name.find_first_of("*?") != std::string::npos) {
      files::DirSearch search(env_);
      files::SearchRec rec;
      return search.FindFirst(files::JoinPath(dir_, name), files::faAnyFile, &rec) ? rec.Name : "";
    }
    const auto [from, to] = by_folded_.equal_range(text::UpperCase1251(name));
    for (auto it = from; it != to; ++it) {
      const pdx::FileInfo info = env_->GetFileInfo(files::JoinPath(dir_, it->second));
      if (info.kind != pdx::FileInfo::Kind::kNone) return it->second;
    }
    return "";
  }

 private:
  pdx::Env* env_;
  std::string dir_;
  std::multimap<std::string, std::string> by_folded_;
};

// The check lock, held.  A check that made the file removes it before it
// lets the lock go, so that a check that finds the file and locks it after
// that (the file gone, or another in its place) tries again; a file found
// there (left by a killed check) is left as it was.
class HeldCheckLock : public pdx::FileWrapper {
 public:
  HeldCheckLock(std::unique_ptr<pdx::File> file, pdx::Env* env, std::string path, bool made)
      : FileWrapper(std::move(file)), env_(env), path_(std::move(path)), made_(made) {}
  ~HeldCheckLock() override {
    if (!made_) return;
    try {
      env_->Remove(path_);
    } catch (const std::exception&) {
      // Left behind, the file holds nothing: the next check locks it.
    }
  }

 private:
  pdx::Env* env_;
  std::string path_;
  bool made_;
};

// Rounds of finding the lock's file replaced before a check gives up.
constexpr int kLockRounds = 16;

std::string BusyMessage(const std::string& dir) {
  return "The catalogue " + pdx::FileText(dir) +
         " is busy: another structure check is changing it right now; nothing was changed. Run "
         "the check again once that one has ended";
}

}  // namespace

std::unique_ptr<pdx::File> LockCatalogueForCheck(pdx::Env* env, const std::string& dir) {
  const std::string path = files::JoinPath(dir, kCheckLockFile);
  for (int round = 0; round < kLockRounds; ++round) {
    std::unique_ptr<pdx::File> f;
    const bool made = !env->FileExists(path);
    try {
      // Made when missing; a file another check made meanwhile is empty
      // all the same.
      f = env->Open(path, made ? pdx::OpenMode::kCreate : pdx::OpenMode::kReadWrite);
    } catch (const pdx::EngineError& e) {
      if (!env->FileExists(path) && round + 1 < kLockRounds) continue;  // let go meanwhile
      throw EStructureError("Cannot lock the catalogue " + pdx::FileText(dir) +
                            " for the structure check (" + e.what() + "); nothing was changed");
    }
    if (!f->TryLock(0, true)) throw ECheckBusy(BusyMessage(dir));
    // Locked; but the file may have been let go (and removed) between the
    // open and the lock: the name must still lead to it.
    pdx::FileStamp held;
    if (f->Stamp(&held) && held.inode != 0) {
      const pdx::FileInfo named = env->GetFileInfo(path);
      if (named.kind == pdx::FileInfo::Kind::kNone || named.device != held.device ||
          named.inode != held.inode) {
        continue;
      }
    }
    return std::make_unique<HeldCheckLock>(std::move(f), env, path, made);
  }
  throw ECheckBusy(BusyMessage(dir));
}

void VerifyCopies(pdx::Env* env, const std::string& dir, const pdx::AlterationRecord& record) {
  const std::string table = pdx::FileText(record.table);
  const std::string where = pdx::FileText(files::JoinPath(dir, pdx::kAlterationRecordFile));
  bool earlier = false;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const pdx::AlterationCopy& c : record.copies) {
    earlier = earlier || !c.digest;
    pairs.emplace_back(c.entry, c.copy);
  }
  if (earlier) {
    throw ECopiesUntrusted("Cannot put " + table + " back from its copies: the record " + where +
                           " was written by an earlier version of the program and holds no "
                           "checksums, so the copies cannot be verified. Nothing was changed and "
                           "every file is kept. To put the table back from the copies as they "
                           "are: " +
                           ByHand(env, dir, BaseName(record.table), pairs) + "; delete " + where +
                           "; then run the structure check again");
  }
  const std::vector<std::string> faults = pdx::UntrustedCopies(env, dir, record);
  if (faults.empty()) return;
  std::string list;
  for (const std::string& f : faults) list += (list.empty() ? "" : "; ") + f;
  throw ECopiesUntrusted("Cannot put " + table + " back from its copies: " + list +
                         ". Nothing was changed and every file is kept. Bring these copies back "
                         "as they were (from a backup) and run the structure check again; or, "
                         "to keep " +
                         table +
                         " as it is now (the values the alteration had not carried over yet "
                         "are lost), delete " +
                         where + " and run the structure check again");
}

void PutTableBack(pdx::Env* env, const std::string& dir, const pdx::AlterationRecord& record) {
  auto path = [&](const std::string& name) { return files::JoinPath(dir, name); };
  const std::string base = BaseName(record.table);
  for (const pdx::AlterationCopy& c : record.copies) {
    if (!env->FileExists(path(c.copy)) && !env->FileExists(path(c.entry))) {
      throw EStructureError("Cannot put " + pdx::FileText(record.table) + " back: both " +
                            pdx::FileText(path(c.entry)) + " and its copy " +
                            pdx::FileText(path(c.copy)) + " are gone");
    }
  }
  // A marker would carry the restructure on over the files put back.
  for (const std::string& e : env->ListDir(dir)) {
    if (IsRestructureLeftover(e, base)) env->Remove(path(e));
  }
  env->SyncDir(dir);
  // Every entry is tried, so that as much as can be is back; the first
  // failure is raised after.
  std::exception_ptr failure;
  for (const pdx::AlterationCopy& c : record.copies) {
    if (!env->FileExists(path(c.copy))) continue;  // put back before a crash
    try {
      env->Rename(path(c.copy), path(c.entry));
      // Two names of one file: renaming one over the other changes nothing.
      if (env->FileExists(path(c.copy))) env->Remove(path(c.copy));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  for (const std::string& e : env->ListDir(dir)) {
    if (!pdx::SameFileName(BaseName(e), base) || pdx::SameFileName(e, pdx::kAlterationRecordFile)) {
      continue;
    }
    bool kept = false;
    for (const pdx::AlterationCopy& c : record.copies) kept = kept || c.entry == e;
    if (!kept && env->FileExists(path(e))) env->Remove(path(e));
  }
  env->SyncDir(dir);
  pdx::RemoveAlterationRecord(env, dir);
  // The copies stay, as after any failed turn, but as files of their own.
  // Without room for them the table is back all the same.
  for (const pdx::AlterationCopy& c : record.copies) {
    const std::string tmp = path(c.copy) + ".tmp";
    try {
      CopyThroughEnv(env, path(c.entry), tmp);
      env->Rename(tmp, path(c.copy));
    } catch (const std::exception&) {
      try {
        env->Remove(tmp);
      } catch (const std::exception&) {
        // Named "TmpBase...": the next sweep takes it.
      }
      break;
    }
  }
}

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
  if (!files::FileExists(FileName, env_)) {
    view_.ShowMessage("File Not Found - " + FileName);
    return false;
  }
  check_only_ = CheckOnly;
  // The check lock (taken by the comparison) goes when the run ends, by an
  // error too: the run's tables are closed or put back by then.
  struct Unlock {
    std::unique_ptr<pdx::File>* lock;
    ~Unlock() { lock->reset(); }
  } unlock{&check_lock_};
  ReadStructure(FileName);
  CheckTableNames();
  CompareTables(AliasName);
  if (!CheckOnly) CheckValuesCarryOver();

  WorkQuery_ = std::make_unique<db::TQuery>();
  WorkQuery_->SetDatabaseName(AliasName);
  WorkQuery_->SetSessionName(Main_sess.SessionName());
  WorkQuery_->SetEnv(env_);
  BackupTable = std::make_unique<db::TTable>();
  BackupTable->SetDatabaseName(AliasName);
  BackupTable->SetSessionName(Main_sess.SessionName());
  BackupTable->SetTableType(db::ttParadox);
  // The copies keep the old table: nothing writes through them.
  BackupTable->SetReadOnly(true);
  BackupTable->SetEnv(env_);
  const int count = model_.TableStates.Count();
  view_.SetProgressMax(count);
  view_.SetProgressPosition(0);
  view_.Repaint();

  for (int i = 0; i < count; ++i) {
    view_.SetStatus(model_.TableCaptions.Strings(i));
    KeyFieldList.clear();
    if (!CheckOnly) {
      std::string state = StateOf(i);
      if (turns_ != nullptr) {
        RunServerTurn(i);
      } else if (state == kFalse) {
        // Neither created nor altered.
      } else if (state == kNew) {
        CreateMissingTable(i);
      } else {
        AlterChangedTable(i);
      }
      if (turns_ == nullptr) RebuildKeysAndIndexes(i);
    }
    view_.StepProgress();
  }
  WorkTable.reset();
  BackupTable.reset();
  WorkQuery_.reset();
  return true;
}

void StructureCheck::CheckValuesCarryOver() {
  for (int i = 0; i < model_.TableStates.Count(); ++i) {
    const std::string state = StateOf(i);
    if (state == kFalse || state == kNew) continue;
    db::TTable table;
    table.SetDatabaseName(AliasName_);
    table.SetSessionName(Main_sess.SessionName());
    table.SetTableType(db::ttParadox);
    table.SetTableName(TableName(i));
    table.SetReadOnly(true);
    table.SetEnv(env_);
    table.Open();
    const std::vector<CarriedField> stop =
        ScanCarryOver(table, model_.TableFields[i], CarryScan::kFirstStop);
    table.Close();
    if (stop.empty()) continue;
    const UnconvertibleValue& v = stop[0].first_unconvertible[0];
    std::string type;
    for (const FieldDescription& F : model_.TableFields[i]) {
      if (F.FieldName == stop[0].field) type = ColumnType(F);
    }
    throw db::EDatabaseError("Invalid value for field '" + stop[0].field + "': " + v.record +
                             " of " + TableName(i) + " holds " + QuotedValue(v.value) +
                             ", which the field re-defined as " + type +
                             " cannot take; the structure check changed nothing (bookdb check "
                             "--plan lists the values that cannot be carried over)");
  }
}

void StructureCheck::ReadStructure(const std::string& FileName) {
  files::LineReader file;
  file.Open(FileName, env_);
  ReadDescription(file, model_, BlockLines);
  file.Close();
  // A field line the check could not use stops the run before anything is
  // touched, naming the line and what belongs there (bookdb.ini(5)).
  for (const std::vector<FieldDescription>& fields : model_.TableFields) {
    for (const FieldDescription& F : fields) {
      const std::string fault = FieldLineFault(F);
      if (!fault.empty()) {
        throw EStructureError(pdx::FileText(FileName) + ", line " + std::to_string(F.Line) + ": " +
                              fault);
      }
    }
  }
}

// Table names are file names of the catalogue directory, under the
// engine's one rule for them; a name that breaks it (one that could lead
// elsewhere among them) stops the run before anything is touched.
void StructureCheck::CheckTableNames() {
  for (int i = 0; i < model_.TableStates.Count(); ++i) {
    const std::string name = TableName(i);
    const std::string why = pdx::WhyInvalidTableName(text::Cp1251ToUtf8(name), true);
    if (!why.empty()) {
      throw EStructureError("Invalid table name in the description: \"" + name + "\" (" + why +
                            ")");
    }
  }
}

// Finds the catalogue directory through the alias and marks every table
// "New" (no such file), "True" (a field absent or different) or leaves it
// "False"; sets each field's Absent and Changed.
void StructureCheck::CompareTables(const std::string& AliasName) {
  AliasName_ = AliasName;
  Main_sess.GetAliasParams(AliasName, AliasParams);
  turns_ = Main_sess.AliasDriver(AliasName).Turns();
  if (turns_ != nullptr) {
    location_ = Main_sess.AliasLocation(AliasName);
  } else {
    // Nothing is made before the alias is known to name a directory: without
    // its path setting first, the text taken below would be another
    // setting's, and an empty one would stand for the current directory.
    Main_sess.AliasPath(AliasName);
    // The path setting's value: the first line from its sixth character on.
    DatabaseDir_ = text::Copy(AliasParams.Strings(0), 6, std::string::npos);
    // A check that only compares makes nothing, not even the directory.
    if (!check_only_ && !files::FileExists(DatabaseDir_, env_)) {
      files::CreateDir(DatabaseDir_, env_);
    }
    // One changing check at a time: its sweep, its copies and its record
    // would be another's.
    if (!check_only_) check_lock_ = LockCatalogueForCheck(env_, DatabaseDir_);
    // Before any table is opened: the table of a cut-short turn goes back to
    // what it was, and the comparison then finds it to alter again.
    if (!check_only_) FinishInterruptedTurn();
  }

  MakeWorkTable();

  std::optional<CatalogueEntries> entries;
  if (turns_ == nullptr) entries.emplace(env_, DatabaseDir_);
  for (int i = 0; i < model_.TableStates.Count(); ++i) {
    const std::string T = TableName(i);
    // The table is sought under the name the engine keeps it in: a table
    // described without an extension is created with one.
    const std::string found =
        entries ? text::Utf8ToCp1251(entries->Find(db::TableFileName(T))) : FindOnServer(T);
    if (found.empty()) {
      SetState(i, kNew);
      continue;
    }
    WorkTable->SetTableName(found);
    // A damaged table stops the run here, before any table is changed,
    // with the engine's message naming the fault and the command that
    // repairs the table: a check verifies it as it opens it for writing, a
    // check that only compares (and may only read) verifies it the same way.
    if (check_only_) WorkTable->VerifyTable();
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
        // A type the description has no word for is not compared: such a
        // field counts as present and unchanged.  The size counts only for
        // a field described as text: a text field described otherwise is
        // changed by its type alone.
        const char* word = DescriptionTypeWord(D->DataType());
        if (word != nullptr &&
            (F.FieldTypeText != word ||
             (D->DataType() == db::ftString && text::StrToInt(F.FieldSizeText) != D->Size()))) {
          F.Changed = true;
        }
        F.Absent = false;
      }
      if (F.Changed) SetState(i, kTrue);
    }
    WorkTable->Close();
  }
}

void StructureCheck::MakeWorkTable() {
  WorkTable = std::make_unique<db::TTable>();
  WorkTable->SetDatabaseName(AliasName_);
  WorkTable->SetSessionName(Main_sess.SessionName());
  WorkTable->SetTableType(db::ttParadox);
  // A check that only compares writes nothing, and works for a user who
  // may only read the catalogue.
  WorkTable->SetReadOnly(check_only_);
  WorkTable->SetEnv(env_);
}

void StructureCheck::FinishInterruptedTurn() {
  const std::string where = pdx::FileText(Path(pdx::kAlterationRecordFile));
  bool running = false;
  std::optional<pdx::AlterationRecord> record;
  try {
    running = pdx::AlterationInProgress(env_, DatabaseDir_);
    record = pdx::ReadAlterationRecord(env_, DatabaseDir_);
  } catch (const pdx::EngineError& e) {
    if (e.kind() != pdx::ErrorKind::kCorrupt) {
      throw EStructureError(where + ": the record of an alteration in progress cannot be read (" +
                            e.what() +
                            "); nothing was changed. Let this user read it (or run the check as "
                            "one who may), then run the structure check again");
    }
    if (running) {
      throw EStructureError(where +
                            ": another program is altering a table of the catalogue right now; "
                            "nothing was changed");
    }
    throw EStructureError(DamagedRecordMessage(e.what()));
  }
  if (!record) return;
  // Not cut short: another program is altering the table now.
  if (running) {
    throw EStructureError(pdx::DescribeAlterationInProgress(record->table, *record) +
                          "; nothing was changed");
  }
  // What was read so far only told what to say; what is done is decided
  // on the record taken over, which no other program can finish meanwhile
  // (two checks may find one record cut short at once).
  std::unique_ptr<pdx::File> taken;
  try {
    record = pdx::TakeAlterationRecord(env_, DatabaseDir_, &taken);
  } catch (const pdx::EngineError& e) {
    if (e.kind() == pdx::ErrorKind::kBusy) {
      throw EStructureError(std::string(e.what()) + "; nothing was changed");
    }
    if (e.kind() == pdx::ErrorKind::kCorrupt) throw EStructureError(DamagedRecordMessage(e.what()));
    throw EStructureError("The alteration of " + pdx::FileText(record->table) +
                          " that an earlier structure check began cannot be undone: " + e.what() +
                          ". Its old files are kept in the copies named in " + where +
                          "; the next check tries again");
  }
  if (!record) return;  // another program finished it meanwhile
  VerifyCopies(env_, DatabaseDir_, *record);
  try {
    // On record as this program's while it puts the table back: others
    // see the table as busy, not as left unfinished.
    pdx::AlterationRecord mine = *record;
    mine.step = "putting the table back from its copies";
    std::unique_ptr<pdx::File> held = pdx::WriteAlterationRecord(env_, DatabaseDir_, mine);
    PutTableBack(env_, DatabaseDir_, mine);
  } catch (const std::exception& e) {
    throw EStructureError("The alteration of " + pdx::FileText(record->table) +
                          " that an earlier structure check began cannot be undone: " + e.what() +
                          ". Its old files are kept in the copies named in " + where +
                          "; the next check tries again");
  }
}

// The copies a turn takes are "TmpBase" + the table's place in the
// description + the entry's extension: without the record they still tell
// which table they are of.
std::string StructureCheck::DamagedRecordMessage(const std::string& damage) const {
  std::map<int, std::vector<std::pair<std::string, std::string>>> groups;
  const std::string prefix = kBackupPrefix;
  const std::vector<std::string> names = env_->ListDir(DatabaseDir_);
  for (const std::string& e : names) {
    const size_t dot = e.find('.');
    if (dot == std::string::npos || dot <= prefix.size() || e.compare(0, prefix.size(), prefix) ||
        e.find('.', dot + 1) != std::string::npos) {
      continue;
    }
    const std::string number = e.substr(prefix.size(), dot - prefix.size());
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 4) continue;
    const int i = std::stoi(number);
    if (i >= model_.TableStates.Count()) continue;
    // The entry as the directory spells the table's files, else as the
    // description does.
    std::string base = pdx::BaseOf(db::TableFileName(TableName(i)));
    for (const std::string& f : names) {
      if (pdx::SameFileName(BaseName(f), base)) base = BaseName(f);
    }
    groups[i].emplace_back(base + e.substr(dot), e);
  }
  std::string s = damage +
                  ". A table of the catalogue may be half altered, and the record no longer "
                  "tells which or where its copies are; nothing was changed and every file is "
                  "kept.";
  if (groups.empty()) {
    return s + " No copies of a table are left beside it (" + kBackupPrefix +
           "*.*): check the tables with pdx check, and once they are as they should be, delete " +
           pdx::FileText(Path(pdx::kAlterationRecordFile)) + " and run the structure check again";
  }
  for (auto& [i, pairs] : groups) {
    std::sort(pairs.begin(), pairs.end());
    s += " " + prefix + std::to_string(i) + ".* hold " + pdx::FileText(TableName(i)) +
         " as it was before its alteration (unverified: their checksums were in the record); "
         "to put it back by hand: " +
         ByHand(env_, DatabaseDir_, BaseName(pairs.front().first), pairs) + ".";
  }
  return s + " Then delete " + pdx::FileText(Path(pdx::kAlterationRecordFile)) +
         " and run the structure check again";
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
  try {
    // The turn is on record before its copies are taken (BackUpTableFiles)
    // and so before the table's first change.  (Each writing of the record
    // costs two syncs: the step is noted where it tells most, and the way
    // back is the same from every step.)
    BackUpTableFiles(i);
    RecordStep("ALTER TABLE, values carried back from the copies");
    WorkQuery_->Close();
    BuildAlterStatement(i, WorkQuery_->SQL());
    view_.ShowTurnStep("ALTER TABLE", 0, 0);
    Execute();
    CopyBackValues(i);
    RecordStep("keys and indexes declared again");
  } catch (...) {
    // The table goes back to what it was before its turn; only then does
    // the error go on.
    FailTurn(i, std::current_exception());
  }
}

void StructureCheck::RecordStep(const std::string& step) {
  turn_->step = step;
  turn_lock_ = pdx::WriteAlterationRecord(env_, DatabaseDir_, *turn_);
}

// Copies every entry of the table's family to "TmpBase" + i + its extension.
// A copy is a second name of the same file where the file system allows:
// the alteration writes the table's new files under other names and renames
// them into place, so the old files, and with them the copies, keep their
// content, and a copy costs nothing however large the table.  Nothing
// writes the old files until the copies go: the copy-back reads them for
// reading only, and a failed turn renames them back into place (leaving
// real copies behind).
std::vector<std::pair<std::string, std::string>> StructureCheck::BackupCopies(int i) const {
  // The table's file name has no dot before its extension: the entries of
  // its family are the names that begin with its base and a dot, which the
  // Env finds without reading the rest of the directory.
  const std::string base = pdx::BaseOf(db::TableFileName(TableName(i)));
  std::vector<std::pair<std::string, std::string>> copies;
  for (const std::string& name : env_->ListDirFamily(DatabaseDir_, base)) {
    std::string X = name.substr(name.find('.'), 10);
    // The record of a turn is no entry of a table.
    if (pdx::SameFileName(name, pdx::kAlterationRecordFile)) continue;
    copies.emplace_back(name, kBackupPrefix + text::IntToStr(i) + X);
  }
  return copies;
}

// Each copy's digest goes on record with it: a copy that is later cut,
// garbled or gone is not put in the table's place.  The digests are those
// of the table's files, read before the record is written (one read of
// them, most often from the system's cache: they were just verified); the
// record then goes before the copies, so that no copy is ever without it
// (the sweep of another run, a DROP TABLE, take only what no record names).
// Cut short before every copy is taken, the turn is undone as any other: a
// copy that is not there stands for an entry that still holds what it held.
void StructureCheck::BackUpTableFiles(int i) {
  backups_.clear();
  for (const auto& [entry, copy] : BackupCopies(i)) {
    try {
      env_->Remove(Path(copy));  // an earlier failed turn's copy
    } catch (const pdx::EngineError& e) {
      throw files::EFCreateError("Cannot create file " + pdx::FileText(Path(copy)) + " (" +
                                 e.what() + ")");
    }
    backups_.push_back({entry, copy, pdx::DigestFile(env_, Path(entry))});
  }
  turn_ = pdx::AlterationRecord{TableName(i), "", kTurnAdvice, backups_};
  RecordStep("copies of the table's files being taken");
  for (const pdx::AlterationCopy& c : backups_) CopyForTurn(Path(c.entry), Path(c.copy));
  // The copies' names reach the disk with the record's next writing (one
  // sync of the directory).
}

// A copy is whole under its name or not there: a real copy is written
// under another name first.
void StructureCheck::CopyForTurn(const std::string& entry, const std::string& copy) {
  try {
    if (env_->Link(entry, copy)) return;
  } catch (const pdx::EngineError& e) {
    throw files::EFCreateError("Cannot create file " + pdx::FileText(copy) + " (" + e.what() + ")");
  }
  CopyThroughEnv(env_, entry, copy + ".tmp");
  env_->Rename(copy + ".tmp", copy);
}

void StructureCheck::CopyBackValues(int i) {
  const std::string T = TableName(i);
  WorkTable->SetTableName(T);
  // The turn is on record with the table's copies: cut short, it is put
  // back from them whole, so its batches need no journal of their own
  // (which would write every block twice).
  struct JournalOff {
    db::TTable* t;
    ~JournalOff() { t->SetJournaling(true); }
  } journal_off{WorkTable.get()};
  WorkTable->SetJournaling(false);
  WorkTable->Open();
  BackupTable->SetTableName(kBackupPrefix + text::IntToStr(i) + ".DB");
  BackupTable->Open();
  const long total = WorkTable->RecordCount();
  long done = 0;
  while (!WorkTable->Eof()) {
    view_.ShowTurnStep("values carried over", done++, total);
    WorkTable->Edit();
    for (const FieldDescription& F : model_.TableFields[i]) {
      if (F.Changed && !F.Absent) {
        WorkTable->FieldByName(F.FieldName)
            ->SetValue(BackupTable->FieldByName(F.FieldName)->Value());
      }
    }
    WorkTable->Post();
    WorkTable->Next();
    BackupTable->Next();
  }
  view_.ShowTurnStep("values carried over", done, total);
  WorkTable->Close();
  BackupTable->Close();
}

void StructureCheck::CloseWorkTables() {
  try {
    WorkTable->Close();
  } catch (const std::exception&) {
    // Changes it could not write: its files are put back from the copies.
    WorkTable.reset();
    MakeWorkTable();
  }
  BackupTable->Close();
}

void StructureCheck::FailTurn(int i, std::exception_ptr failure) {
  CloseWorkTables();
  if (turn_) {
    pdx::AlterationRecord record = std::move(*turn_);
    turn_.reset();
    try {
      VerifyCopies(env_, DatabaseDir_, record);
      PutTableBack(env_, DatabaseDir_, record);
      turn_lock_.reset();
    } catch (const ECopiesUntrusted& e) {
      throw EStructureError(What(failure) + ". " + e.what());
    } catch (const std::exception& e) {
      throw EStructureError(What(failure) + ". " + TableName(i) +
                            " could not be put back as it was (" + e.what() +
                            "); its old files are kept in the copies, and the next structure "
                            "check puts it back");
    }
  }
  std::rethrow_exception(failure);
}

void StructureCheck::EndTurn() {
  env_->SyncDir(DatabaseDir_);
  pdx::RemoveAlterationRecord(env_, DatabaseDir_);
  turn_lock_.reset();
  std::vector<pdx::AlterationCopy> copies = std::move(turn_->copies);
  turn_.reset();
  try {
    for (const pdx::AlterationCopy& c : copies) env_->Remove(Path(c.copy));
  } catch (const std::exception&) {
    // As any copy the sweep cannot delete: it stays until a later sweep.
  }
}

void StructureCheck::SweepCopies() {
  if (!turn_ && env_->FileExists(Path(pdx::kAlterationRecordFile))) return;
  std::vector<std::string> names;
  try {
    names = env_->ListDir(DatabaseDir_);
  } catch (const std::exception&) {
    return;  // nothing is reported of the sweep
  }
  for (const std::string& e : names) {
    if (e[0] == '.' || !files::MatchesMask(e, std::string(kBackupPrefix) + "*.*")) continue;
    bool kept = false;
    if (turn_) {
      for (const pdx::AlterationCopy& c : turn_->copies) kept = kept || c.copy == e;
    }
    if (kept || !env_->FileExists(Path(e))) continue;
    try {
      env_->Remove(Path(e));
    } catch (const std::exception&) {
      return;  // the first deletion that fails ends the sweep, unreported
    }
  }
}

namespace {

// The fields of a list joined by ";", each trimmed.
std::vector<std::string> FieldList(const std::string& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  for (size_t start = 0;;) {
    const size_t end = list.find(';', start);
    out.push_back(text::Trim(list.substr(start, end == std::string::npos ? end : end - start)));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

bool SameFields(const std::string& a, const std::string& b) {
  const std::vector<std::string> x = FieldList(a), y = FieldList(b);
  if (x.size() != y.size()) return false;
  for (size_t k = 0; k < x.size(); ++k) {
    if (!text::SameText(x[k], y[k])) return false;
  }
  return true;
}

}  // namespace

bool KeyAsDeclared(const db::TIndexDefs& defs, const std::string& key) {
  for (int k = 0; k < defs.Count(); ++k) {
    if (defs[k].Options().Contains(db::ixPrimary)) return SameFields(key, defs[k].Fields());
  }
  return false;
}

bool IndexAsDeclared(const db::TIndexDefs& defs, const std::string& name,
                     const std::string& fields) {
  const int k = defs.IndexOf(name);
  if (k < 0) return false;
  const db::TIndexOptions o = defs[k].Options();
  return !o.Contains(db::ixPrimary) && SameFields(fields, defs[k].Fields()) &&
         o.Contains(db::ixCaseInsensitive) && !o.Contains(db::ixUnique) &&
         !o.Contains(db::ixDescending);
}

std::string StructureCheck::KeyFields(int i) const {
  std::string list;
  for (const FieldDescription& F : model_.TableFields[i]) {
    if (F.KeyMark == "*") list += text::Trim(F.FieldName) + ";";
  }
  if (!list.empty()) list.pop_back();
  return list;
}

// Sweeps the temporary copies (once a run: the turns of the run remove
// their own, and each sweep reads the whole directory), then declares the
// table's primary key and its named indexes again where the table does not
// have them so (as the plan marks them: "changes").
void StructureCheck::RebuildKeysAndIndexes(int i) {
  if (!swept_) {
    SweepCopies();
    swept_ = true;
  }
  try {
    DeclareKeysAndIndexes(i);
  } catch (...) {
    if (turn_) FailTurn(i, std::current_exception());
    throw;
  }
  if (turn_) EndTurn();
}

void StructureCheck::DeclareKeysAndIndexes(int i) {
  WorkTable->SetTableName(TableName(i));
  KeyFieldList = KeyFields(i);
  // A key or an index the table has as described is left as it is: built
  // again, it would come out the same, at the cost of a pass over the table
  // and its syncs.
  if (!KeyFieldList.empty()) {
    WorkTable->IndexDefs().Update();
    if (!KeyAsDeclared(WorkTable->IndexDefs(), KeyFieldList)) {
      view_.ShowTurnStep("primary key " + KeyFieldList, 0, 0);
      WorkTable->AddIndex("", KeyFieldList, db::TIndexOptions{db::ixPrimary, db::ixUnique});
    }
  }
  text::TStringList* indexes = model_.TableIndexes[i].get();
  if (indexes == nullptr) return;
  const int lines = indexes->Count();
  for (int k = 0; k < lines; ++k) {
    WorkTable->IndexDefs().Update();
    const std::string name = text::Trim(indexes->Names(k));
    const std::string fields = text::Trim(indexes->Values(indexes->Names(k)));
    if (IndexAsDeclared(WorkTable->IndexDefs(), name, fields)) continue;
    try {
      WorkTable->IndexDefs().Find(name);
      WorkTable->DeleteIndex(name);
    } catch (...) {
      // An index that is not there, or cannot be removed, is left as it is.
    }
    view_.ShowTurnStep("index " + name, 0, 0);
    WorkTable->AddIndex(name, fields, db::TIndexOptions{db::ixCaseInsensitive});
  }
}

}  // namespace structure
