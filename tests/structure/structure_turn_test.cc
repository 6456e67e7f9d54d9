// A structure check cut short or failing anywhere in a table's turn loses
// nothing: the table ends as before its turn or with the turn complete, or
// (cut short) on record as an unfinished alteration that the next check
// puts back and carries out again.  The faults come through the engine's
// Env, which every file operation of the check goes through.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/session.h"
#include "platform/engine/alteration_record.h"
#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/index.h"
#include "platform/engine/table.h"
#include "platform/engine/value_text.h"
#include "structure/check_view.h"
#include "structure/structure_check.h"
#include "tests/support/holding_process.h"
#include "tests/support/quiet_check_view.h"
#include "tests/support/trip_env.h"

namespace structure {
namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using Lines = std::vector<std::string>;

using pdx::test::TripEnv;

using QuietView = bookdb::test::QuietCheckView;

std::string Pad(std::string s, size_t width) {
  s.resize(std::max(s.size(), width), ' ');
  return s;
}

// BOOKS.DB: a keyed table with a memo field and two named indexes, whose
// Title the description widens (backup copies, ALTER TABLE, values carried
// back, keys and indexes again); then AUTHORS.DB, unchanged (swept and
// re-keyed only).
std::string Description() {
  auto field = [](const std::string& name, const std::string& type, const std::string& size,
                  const std::string& key) {
    return Pad(name, 41) + Pad(type, 11) + Pad(size, 9) + key + "\r\n";
  };
  const std::string ruler = std::string(62, '-') + "\r\n";
  return Pad("Table: BOOKS.DB", 37) + "/ Books\r\n" + ruler + field("ID", "Integer", "", "*") +
         field("Title", "String", "30", "") + field("Notes", "Blob(0,0)", "", "") +
         field("Year", "SmallInt", "", "") + "[Indexes]\r\nBYTITLE=Title\r\nBYYEAR=Year\r\n\r\n" +
         Pad("Table: AUTHORS.DB", 37) + "/ Authors\r\n" + ruler + field("ID", "Integer", "", "*") +
         field("Name", "String", "20", "") + "[Indexes]\r\nBYNAME=Name\r\n\r\n";
}

void MakeCatalogue(const std::string& dir) {
  pdx::Table::Create(dir, "BOOKS.DB",
                     {{"ID", FieldType::kLong, 4},
                      {"Title", FieldType::kAlpha, 20},
                      {"Notes", FieldType::kMemo, 10},
                      {"Year", FieldType::kShort, 2}},
                     1);
  auto t = pdx::Table::Open(dir, "BOOKS.DB", true);
  for (int k = 1; k <= 40; ++k) {
    t->Append({pdx::Value::Int(k), pdx::Value::Str("Title " + std::to_string(k * 7 % 41)),
               k % 3 == 0 ? pdx::Value::Null()
                          : pdx::Value::Str("A note long enough for the memo file, book " +
                                            std::to_string(k)),
               pdx::Value::Int(1900 + k % 13)});
  }
  t->Close();
  t.reset();
  for (auto [name, field] : {std::pair{"BYTITLE", "Title"}, std::pair{"BYYEAR", "Year"}}) {
    pdx::IndexDef d;
    d.name = name;
    d.fields = {field};
    d.case_insensitive = true;
    pdx::AddIndex(dir, "BOOKS.DB", d);
  }
  pdx::Table::Create(dir, "AUTHORS.DB",
                     {{"ID", FieldType::kLong, 4}, {"Name", FieldType::kAlpha, 20}}, 1);
  auto a = pdx::Table::Open(dir, "AUTHORS.DB", true);
  for (int k = 1; k <= 5; ++k)
    a->Append({pdx::Value::Int(k), pdx::Value::Str("Author " + std::to_string(k))});
  a->Close();
  a.reset();
  pdx::IndexDef d;
  d.name = "BYNAME";
  d.fields = {"Name"};
  d.case_insensitive = true;
  pdx::AddIndex(dir, "AUTHORS.DB", d);
}

// A table's fields, records and indexes, as one text.  Read also while an
// alteration of it is on record (which every open refuses): the record is
// set aside meanwhile.
std::string State(const std::string& dir, const std::string& name) {
  const fs::path record = fs::path(dir) / pdx::kAlterationRecordFile;
  const fs::path aside = fs::path(dir).parent_path() / "record.aside";
  const bool on_record = fs::exists(record);
  if (on_record) fs::rename(record, aside);
  struct Back {
    bool on;
    fs::path from, to;
    ~Back() {
      if (on) fs::rename(from, to);
    }
  } back{on_record, aside, record};
  auto t = pdx::Table::Open(dir, name, false);
  std::ostringstream out;
  for (const pdx::FieldDef& f : t->fields())
    out << f.name << ":" << pdx::FieldTypeLetter(f.type) << f.size << " ";
  out << "\n";
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    pdx::Record r = t->Read(id);
    for (size_t k = 0; k < r.size(); ++k) out << pdx::FormatValue(t->fields()[k], r[k]) << "|";
    out << "\n";
  }
  t->Close();
  Lines indexes;
  for (const pdx::IndexDef& d : pdx::ListIndexes(dir, name)) {
    std::string fields;
    for (const std::string& f : d.fields) fields += f + ";";
    indexes.push_back((d.primary ? "pk" : d.name) + "(" + fields + ")" +
                      (d.case_insensitive ? "ci" : ""));
  }
  std::sort(indexes.begin(), indexes.end());
  for (const std::string& i : indexes) out << i << " ";
  return out.str();
}

Lines Entries(const std::string& dir, const std::string& prefix) {
  Lines out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class StructureTurnTest : public testing::Test {
 protected:
  StructureTurnTest() { session_.SetSessionName("Main"); }

  void SetUp() override {
    // Memory, where the file system has it: the tests sync often.
    char tmpl[] = "/dev/shm/structure_turn_test.XXXXXX";
    if (!fs::is_directory("/dev/shm")) std::memcpy(tmpl, "/tmp/", 5);
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/catalogue";
    pristine_ = root_ + "/pristine";
    fs::create_directory(pristine_);
    MakeCatalogue(pristine_);
    std::ofstream(root_ + "/pdx.conf") << "[BooksDB]\nTYPE=STANDARD\nPATH=" << dir_ << "\n";
    setenv("PDX_CONFIG", (root_ + "/pdx.conf").c_str(), 1);
    std::ofstream(root_ + "/bookdb.ini", std::ios::binary) << Description();
    Reset();
    before_ = State(dir_, "BOOKS.DB");
    ASSERT_NO_THROW(Run());
    complete_ = State(dir_, "BOOKS.DB");
    complete_authors_ = State(dir_, "AUTHORS.DB");
    ASSERT_NE(before_, complete_);
    Reset();
  }
  void TearDown() override {
    unsetenv("PDX_CONFIG");
    fs::remove_all(root_);
  }

  void Reset() {
    fs::remove_all(dir_);
    fs::copy(pristine_, dir_);
  }

  void Run(pdx::Env* env = pdx::Env::Default()) {
    QuietView view;
    StructureCheck check(view, session_);
    check.SetEnv(env);
    check.SyncStructure(root_ + "/bookdb.ini", "BooksDB", false);
  }
  // Runs the check in a child process that a TripEnv kills at the n-th
  // operation of `kinds`.  Returns the child's exit status: 0 when it was
  // cut short there, 2 when the run raised before, 3 when it ran to its end
  // (-1 when the child could not be run or did not exit).
  int RunCutShort(unsigned kinds, int n) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      TripEnv env;
      env.Arm(kinds, n, TripEnv::Action::kCrash);
      try {
        Run(&env);
      } catch (...) {
        _exit(2);
      }
      _exit(3);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  std::string RunError(pdx::Env* env) {
    try {
      Run(env);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Every table of the catalogue opens and is sound, as `pdx check` sees
  // it: the copies of a turn cut short while they were made and the
  // temporary tables of a cut-short restructure (which opening the table
  // removes) are not tables of it, and a table on record as under
  // alteration is reported as such instead (its files may be between two
  // states when putting it back was cut short too).
  void ExpectSound() {
    auto record = pdx::ReadAlterationRecord(pdx::Env::Default(), dir_);
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      if (name.size() < 3 || name.substr(name.size() - 3) != ".DB") continue;
      if (name.rfind("TmpBase", 0) == 0 || name.rfind("__rs_", 0) == 0) continue;
      if (record && record->table == name) continue;
      SCOPED_TRACE(name);
      EXPECT_EQ(pdx::CheckTable(dir_, name), Lines{});
    }
  }

  bool OnRecord() { return fs::exists(dir_ + "/" + pdx::kAlterationRecordFile); }

  // Every file of the catalogue directory, names and bytes, as one text.
  std::string DirectoryBytes() {
    std::string all;
    for (const std::string& name : Entries(dir_, "")) {
      std::ifstream in(dir_ + "/" + name, std::ios::binary);
      std::stringstream b;
      b << in.rdbuf();
      all += name + ":" + b.str();
    }
    return all;
  }

  // One more check, undisturbed, makes the catalogue an uninterrupted
  // check makes, and leaves no copy and no record.
  void ExpectMendedByAnotherRun() {
    ASSERT_NO_THROW(Run());
    EXPECT_EQ(State(dir_, "BOOKS.DB"), complete_);
    EXPECT_EQ(State(dir_, "AUTHORS.DB"), complete_authors_);
    EXPECT_EQ(Entries(dir_, "TmpBase"), Lines{});
    EXPECT_FALSE(OnRecord());
    ExpectSound();
  }

  db::TSession session_;
  std::string root_, dir_, pristine_;
  std::string before_, complete_, complete_authors_;
};

// The process is ended at every file operation of a check in turn (as a
// kill would end it).  Each time every table is sound; the altered table is
// as before its turn or complete unless its turn is on record (and then the
// check that puts it back is cut short too); and one more check gives what
// an uninterrupted one gives.
TEST_F(StructureTurnTest, CutShortAtEveryFileOperation) {
  TripEnv counter;
  counter.Arm(TripEnv::kAll, 0, TripEnv::Action::kCrash);
  Run(&counter);
  const int operations = counter.seen();
  ASSERT_GT(operations, 20);
  Reset();
  int on_record = 0;
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE("cut short at operation " + std::to_string(n) + " of " +
                 std::to_string(operations));
    ASSERT_EQ(RunCutShort(TripEnv::kAll, n), 0) << "the run ended otherwise than cut short";
    ExpectSound();
    if (OnRecord()) {
      ++on_record;
      // The check that puts the table back is itself cut short, at one of
      // the first operations of its put-back.
      const int k = 1 + n % 15;
      SCOPED_TRACE("and the next check at operation " + std::to_string(k));
      ASSERT_EQ(RunCutShort(TripEnv::kAll, k), 0)
          << "the second run ended otherwise than cut short";
      ExpectSound();
    } else {
      std::string books = State(dir_, "BOOKS.DB");
      EXPECT_TRUE(books == before_ || books == complete_);
    }
    ExpectMendedByAnotherRun();
    Reset();
  }
  EXPECT_GT(on_record, 0);
}

// The Nth write, sync, rename or removal fails (once, or the disk is gone
// from then on).  The altered table is as before its turn or complete, and
// one more check completes.  (Which operation a count reaches can vary by
// a few: the copy-back writes its batches by the clock.  And some failures
// are dropped by design: that of removing an old index before it is made
// again.)
TEST_F(StructureTurnTest, FaultSweepOverAWholeCheck) {
  struct Case {
    const char* name;
    unsigned kinds;
    TripEnv::Action action;
  };
  const Case cases[] = {
      {"a write fails", TripEnv::kWrite, TripEnv::Action::kFail},
      {"the disk is full from a write on", TripEnv::kWrite, TripEnv::Action::kFailFromThenOn},
      {"a sync fails", TripEnv::kSync, TripEnv::Action::kFail},
      {"a rename fails", TripEnv::kRename, TripEnv::Action::kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TripEnv counter;
    counter.Arm(c.kinds, 0, c.action);
    Run(&counter);
    const int operations = counter.seen();
    Reset();
    for (int n = 1; n <= operations; ++n) {
      SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(operations));
      TripEnv env;
      env.Arm(c.kinds, n, c.action);
      const std::string error = RunError(&env);
      if (!env.tripped()) {
        EXPECT_EQ(error, "");
      }
      ExpectSound();
      std::string books = State(dir_, "BOOKS.DB");
      EXPECT_TRUE(books == before_ || books == complete_) << error;
      // On record only when the turn was complete but its end could not be
      // made durable: the next check then does it again.
      if (OnRecord()) {
        EXPECT_EQ(books, complete_) << error;
      }
      ExpectMendedByAnotherRun();
      Reset();
    }
  }
}

// An index file that cannot be replaced (immutable) during the turn: the
// message names it, the table is as before its turn, and its old files are
// kept until a check with the file free again puts them back and completes.
TEST_F(StructureTurnTest, IndexFileThatCannotBeReplaced) {
  TripEnv env;
  env.Stick("BOOKS.XG0");
  std::string error = RunError(&env);
  EXPECT_NE(error.find("BOOKS.XG0"), std::string::npos) << error;
  EXPECT_EQ(State(dir_, "BOOKS.DB"), before_);
  ExpectSound();
  if (OnRecord()) {
    EXPECT_NE(Entries(dir_, "TmpBase"), Lines{});
  }
  ExpectMendedByAnotherRun();
}

// After a failed turn the copies are files of their own: a later change of
// the table does not reach them.
TEST_F(StructureTurnTest, CopiesLeftByAFailedTurnKeepTheOldContent) {
  TripEnv env;
  // The renames: the record's twice (before the copies, then before the
  // ALTER), the restructure's marker, then the first file the restructure
  // puts in place, which fails.
  env.Arm(TripEnv::kRename, 4, TripEnv::Action::kFail);
  EXPECT_NE(RunError(&env), "");
  EXPECT_EQ(State(dir_, "BOOKS.DB"), before_);
  // No check yet: the table is changed in place.
  ASSERT_FALSE(OnRecord());
  const Lines copies = Entries(dir_, "TmpBase0");
  ASSERT_NE(copies, Lines{});
  auto bytes = [&](const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::vector<std::string> kept;
  for (const std::string& c : copies) kept.push_back(bytes(c));
  auto t = pdx::Table::Open(dir_, "BOOKS.DB", true);
  pdx::Record r = t->Read(t->First());
  r[1] = pdx::Value::Str("Changed later");
  t->Update(t->First(), r);
  t->Close();
  for (size_t k = 0; k < copies.size(); ++k) {
    SCOPED_TRACE(copies[k]);
    EXPECT_TRUE(bytes(copies[k]) == kept[k]);
  }
}

// A record left by a cut-short turn keeps the table's copies from the
// sweep of a check that only compares, and is reported by what it says.
TEST_F(StructureTurnTest, RecordNamesTheTableTheStepAndTheCopies) {
  // The fourth rename: the record's twice, then the restructure's marker;
  // the next is the first file the ALTER puts in place.
  ASSERT_EQ(RunCutShort(TripEnv::kRename, 4), 0);
  ASSERT_TRUE(OnRecord());
  auto record = pdx::ReadAlterationRecord(pdx::Env::Default(), dir_);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->table, "BOOKS.DB");
  EXPECT_EQ(record->step, "ALTER TABLE, values carried back from the copies");
  Lines copies;
  for (const pdx::AlterationCopy& c : record->copies) copies.push_back(c.entry + ">" + c.copy);
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (Lines{"BOOKS.DB>TmpBase0.DB", "BOOKS.MB>TmpBase0.MB", "BOOKS.PX>TmpBase0.PX",
                           "BOOKS.XG0>TmpBase0.XG0", "BOOKS.XG1>TmpBase0.XG1",
                           "BOOKS.YG0>TmpBase0.YG0", "BOOKS.YG1>TmpBase0.YG1"}));
  const std::string said = pdx::DescribeUnfinishedAlteration(*record);
  EXPECT_NE(said.find("BOOKS.DB: unfinished alteration"), std::string::npos) << said;
  EXPECT_NE(said.find("run the structure check again"), std::string::npos) << said;
  ExpectSound();
  ExpectMendedByAnotherRun();
}

// A record whose writer still runs is another check's turn in progress,
// not one cut short: a second check leaves it alone and says the table is
// busy.
TEST_F(StructureTurnTest, ATurnInProgressElsewhereIsNotPutBack) {
  ASSERT_EQ(RunCutShort(TripEnv::kRename, 4), 0);
  auto record = pdx::ReadAlterationRecord(pdx::Env::Default(), dir_);
  ASSERT_TRUE(record);
  // As the program that wrote it holds it while it runs.
  std::unique_ptr<pdx::File> held = pdx::WriteAlterationRecord(pdx::Env::Default(), dir_, *record);
  const std::string files = DirectoryBytes();
  EXPECT_EQ(RunError(pdx::Env::Default()),
            "BOOKS.DB: table is busy (being altered right now by structure_tests, process " +
                std::to_string(getpid()) + "); nothing was changed");
  EXPECT_TRUE(DirectoryBytes() == files);
  held.reset();
  ExpectMendedByAnotherRun();
}

// An Env that calls `at` once, when the record of an alteration has just
// been opened to be taken over and is not locked yet: the moment where
// another program's work on the same record matters.
class TakeOverMoment : public pdx::EnvWrapper {
 public:
  explicit TakeOverMoment(std::function<void()> at)
      : EnvWrapper(pdx::Env::Default()), at_(std::move(at)) {}
  std::unique_ptr<pdx::File> Open(const std::string& path, pdx::OpenMode mode) override {
    std::unique_ptr<pdx::File> f = EnvWrapper::Open(path, mode);
    if (mode == pdx::OpenMode::kReadWrite && at_ &&
        fs::path(path).filename() == pdx::kAlterationRecordFile) {
      std::function<void()> at = std::move(at_);
      at_ = nullptr;
      at();
    }
    return f;
  }

 private:
  std::function<void()> at_;
};

// Two checks find one turn cut short at once.  Whatever the other one has
// done with the record by the time this one locks it, the table is put
// back once: this check goes on with the record as it stands then (none
// left, or one the other holds: busy, nothing changed), never with the
// one it read first.
TEST_F(StructureTurnTest, TwoChecksFindingOneCutShortTurn) {
  const std::string busy =
      "BOOKS.DB: table is busy (being altered, or its alteration finished or undone, by another "
      "program right now); nothing was changed";
  auto take = [&](std::unique_ptr<pdx::File>* held) {
    auto record = pdx::TakeAlterationRecord(pdx::Env::Default(), dir_, held);
    if (!record) _exit(1);
    return *record;
  };
  struct Case {
    const char* name;
    std::function<void(const std::function<void()>& wait)> other;
    std::string error;
  };
  const Case cases[] = {
      {"the other is putting the table back",
       [&](const std::function<void()>& wait) {
         std::unique_ptr<pdx::File> held;
         take(&held);
         wait();
       },
       busy},
      {"the other has put the table back",
       [&](const std::function<void()>& wait) {
         std::unique_ptr<pdx::File> held;
         const pdx::AlterationRecord record = take(&held);
         VerifyCopies(pdx::Env::Default(), dir_, record);
         PutTableBack(pdx::Env::Default(), dir_, record);
         held.reset();
         wait();
       },
       ""},
      {"the other has put the table back and begun a turn of its own",
       [&](const std::function<void()>& wait) {
         std::unique_ptr<pdx::File> held;
         pdx::AlterationRecord record = take(&held);
         PutTableBack(pdx::Env::Default(), dir_, record);
         record.step = "a turn of its own";
         std::unique_ptr<pdx::File> turn =
             pdx::WriteAlterationRecord(pdx::Env::Default(), dir_, record);
         held.reset();
         wait();
       },
       busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_EQ(RunCutShort(TripEnv::kRename, 4), 0);
    ASSERT_TRUE(OnRecord());
    std::unique_ptr<pdx::test::HoldingProcess> other;
    std::string files;
    TakeOverMoment env([&] {
      other = std::make_unique<pdx::test::HoldingProcess>(c.other);
      files = DirectoryBytes();
    });
    EXPECT_EQ(RunError(&env), c.error);
    ASSERT_TRUE(other && other->holding());
    if (c.error.empty()) {
      EXPECT_EQ(State(dir_, "BOOKS.DB"), complete_);
      EXPECT_FALSE(OnRecord());
    } else {
      EXPECT_TRUE(DirectoryBytes() == files);
    }
    EXPECT_TRUE(other->Release());
    ExpectMendedByAnotherRun();
  }
}

// A check that changes the catalogue holds its lock for the whole run: a
// second one meanwhile says the catalogue is busy and changes nothing (a
// check that only compares still runs); the lock dies with its holder, so
// a killed check keeps no other out (its file stays, empty and unlocked).
TEST_F(StructureTurnTest, OneChangingCheckOfACatalogueAtATime) {
  const std::string busy = "The catalogue " + dir_ +
                           " is busy: another structure check is changing it right now; nothing "
                           "was changed. Run the check again once that one has ended";
  auto hold = [&](const std::function<void()>& wait) {
    std::unique_ptr<pdx::File> lock = LockCatalogueForCheck(pdx::Env::Default(), dir_);
    wait();
  };
  {
    pdx::test::HoldingProcess other(hold);
    ASSERT_TRUE(other.holding());
    const std::string files = DirectoryBytes();
    EXPECT_EQ(RunError(pdx::Env::Default()), busy);
    EXPECT_THROW(Run(), ECheckBusy);
    EXPECT_TRUE(DirectoryBytes() == files);
    QuietView view;
    StructureCheck compare(view, session_);
    EXPECT_TRUE(compare.SyncStructure(root_ + "/bookdb.ini", "BooksDB", true));
    EXPECT_EQ(compare.StateOf(0), "True");
    EXPECT_TRUE(other.Release());
  }
  {
    pdx::test::HoldingProcess other(hold);
    ASSERT_TRUE(other.holding());
    ASSERT_EQ(kill(other.pid(), SIGKILL), 0);
    EXPECT_FALSE(other.Release());
    ExpectMendedByAnotherRun();
  }
}

// An Env that notes, at each link or rename that makes a copy of a turn,
// whether the turn's record names that copy already.
class CopyWitness : public pdx::EnvWrapper {
 public:
  explicit CopyWitness(std::string dir) : EnvWrapper(pdx::Env::Default()), dir_(std::move(dir)) {}
  bool Link(const std::string& from, const std::string& to) override {
    Note(to);
    return EnvWrapper::Link(from, to);
  }
  void Rename(const std::string& from, const std::string& to) override {
    Note(to);
    EnvWrapper::Rename(from, to);
  }
  Lines seen;

 private:
  void Note(const std::string& to) {
    const std::string name = fs::path(to).filename().string();
    if (name.rfind("TmpBase", 0) != 0) return;
    const auto record = pdx::ReadAlterationRecord(target(), dir_);
    bool named = false;
    for (const pdx::AlterationCopy& c :
         record ? record->copies : std::vector<pdx::AlterationCopy>{})
      named = named || c.copy == name;
    seen.push_back(name + (named ? " on record" : " not on record"));
  }
  std::string dir_;
};

// Every copy of a turn is named by the turn's record before it is made: no
// other program's sweep or DROP TABLE meets a copy that no record explains.
TEST_F(StructureTurnTest, TheRecordPrecedesTheCopies) {
  CopyWitness env(dir_);
  ASSERT_NO_THROW(Run(&env));
  ASSERT_EQ(env.seen.size(), 7u);
  for (const std::string& s : env.seen) EXPECT_EQ(s.find("not on record"), std::string::npos) << s;
  EXPECT_EQ(State(dir_, "BOOKS.DB"), complete_);
}

}  // namespace
}  // namespace structure
