// What a change reports is what the table holds.  For single changes
// written through (the redo way), a fault at every point in turn: a full
// disk from the nth write that makes a file grow, the nth write failing
// once or for good, the nth sync failing.  A change reported as failed
// (EngineError) is not in the table, now or after room is given and the
// table is opened again; one reported as done, or as committed with its
// files written later (CommittedNotWritten), is.  While the disk stays
// full, the table reads as last committed.  And a table left with a
// journal gets a reader without write rights a message that says who must
// open it, not "busy".
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/engine/check.h"
#include "platform/engine/index.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"
#include "tests/support/fault_env.h"
#include "tests/support/read_only_env.h"

namespace pdx {
namespace {

using test::Book;
using test::FaultEnv;
using test::Text;

// A keyed table of 1761 records with two secondary indexes: its data blocks
// and the indexes' blocks are full but the last, so that an insert splits
// them.
void MakeTable(const std::string& dir) {
  Table::Create(dir, "BOOKS", test::BookFields(), 1);
  {
    std::unique_ptr<Table> t = Table::Open(dir, "BOOKS", true);
    for (int n = 1; n <= 1761; ++n) t->Append(Book(n * 2));
    t->Close();
  }
  AddIndex(dir, "BOOKS", IndexDef{"ByTitle", {"Title"}, false, false, true, false});
  AddIndex(dir, "BOOKS", IndexDef{"ByTitleId", {"Title", "Id"}, false, false, false, false});
}

struct Change {
  const char* name;
  std::function<void(Table&)> work;
};

const Change kChanges[] = {
    {"an insert that splits a data block and index blocks, with a memo of its own",
     [](Table& t) { t.Append(Book(3)); }},
    {"an update of the indexed title and the memo",
     [](Table& t) {
       RecordId r = t.Next(t.Next(t.First()));
       Record rec = Book(static_cast<int>(t.Read(r)[0].i), 1);
       rec[1] = Value::Str(text::A("Аа первая"));
       t.Update(r, rec);
     }},
    {"a delete", [](Table& t) { t.Delete(t.Next(t.First())); }},
};

struct Fault {
  const char* name;
  std::function<void(FaultEnv&, int)> arm;
  int error;           // the system's error the fault raises
  bool reads_through;  // the table must read while the fault holds
};

const Fault kFaults[] = {
    {"the disk full from the nth write that makes a file grow",
     [](FaultEnv& env, int n) { env.FillDisk(n); }, ENOSPC, true},
    {"the nth write failing once", [](FaultEnv& env, int n) { env.FailWrite(n, false); }, EIO,
     true},
    {"every write from the nth failing", [](FaultEnv& env, int n) { env.FailWrite(n, true); }, EIO,
     false},
    {"the nth sync failing once", [](FaultEnv& env, int n) { env.FailSync(n, false); }, EIO, true},
};

enum class Outcome { kFailed, kCommitted, kDone };

// Every record of the table, opened for reading through `env`.
std::vector<Record> Contents(const std::string& dir, Env* env) {
  std::unique_ptr<Table> t = Table::Open(dir, "BOOKS", false, env);
  return test::ReadAll(*t);
}

testing::AssertionResult NoJournalLeft(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().string().find(".~J") != std::string::npos) {
      return testing::AssertionFailure() << e.path() << " is left";
    }
  }
  return testing::AssertionSuccess();
}

class OutcomeTest : public testing::TestWithParam<std::tuple<size_t, size_t>> {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new test::TempDir;
    std::filesystem::create_directory(tmp_->File("base"));
    MakeTable(tmp_->File("base"));
  }
  static void TearDownTestSuite() { delete tmp_; }
  // A fresh copy of the table in `dir`.
  static void Fresh(const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::copy(tmp_->File("base"), dir);
  }
  static test::TempDir* tmp_;
};

test::TempDir* OutcomeTest::tmp_ = nullptr;

TEST_P(OutcomeTest, TheReportMatchesTheTable) {
  const Change& change = kChanges[std::get<0>(GetParam())];
  const Fault& fault = kFaults[std::get<1>(GetParam())];
  SCOPED_TRACE(change.name);
  SCOPED_TRACE(fault.name);
  const std::string dir = tmp_->File("t");
  Fresh(dir);
  const std::vector<Record> before = Contents(dir, Env::Default());
  {
    std::unique_ptr<Table> t = Table::Open(dir, "BOOKS", true);
    change.work(*t);
    t->Close();
  }
  const std::vector<Record> after = Contents(dir, Env::Default());
  ASSERT_FALSE(test::SameRecords(after, before)) << "the change changed nothing";

  int seen[3] = {0, 0, 0};
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    ASSERT_LT(n, 500) << "the change never got through";
    Fresh(dir);
    FaultEnv env;
    fault.arm(env, n);
    Outcome outcome = Outcome::kDone;
    try {
      std::unique_ptr<Table> t = Table::Open(dir, "BOOKS", true, &env);
      change.work(*t);
      t->Close();
    } catch (const CommittedNotWritten& e) {
      outcome = Outcome::kCommitted;
      EXPECT_NE(std::string(e.what()).find(std::strerror(fault.error)), std::string::npos)
          << e.what();
    } catch (const EngineError& e) {
      outcome = Outcome::kFailed;
      ASSERT_EQ(e.kind(), ErrorKind::kIo) << e.what();
      ASSERT_FALSE(env.failed_paths().empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(env.failed_paths().front() + ": "), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(std::strerror(fault.error)), std::string::npos)
          << e.what();
    }
    ++seen[static_cast<int>(outcome)];
    if (outcome == Outcome::kDone && env.failed_paths().empty()) break;  // no fault met
    const std::vector<Record>& expected = outcome == Outcome::kFailed ? before : after;
    SCOPED_TRACE(outcome == Outcome::kFailed      ? "reported as failed"
                 : outcome == Outcome::kCommitted ? "reported as committed"
                                                  : "reported as done");

    // While the fault holds: a full disk leaves the table readable as last
    // committed (through its journal when that cannot be carried out), and
    // a writer is told what to free.
    if (fault.reads_through) {
      std::vector<Record> got;
      ASSERT_NO_THROW(got = Contents(dir, &env));
      ASSERT_TRUE(test::SameRecords(got, expected));
      const std::vector<std::string> faults = CheckTable(dir, "BOOKS", &env);
      ASSERT_TRUE(faults.empty()) << test::JoinFaults(faults);
      try {
        Table::Open(dir, "BOOKS", true, &env)->Close();
      } catch (const DiskFull& e) {
        EXPECT_NE(std::string(e.what()).find(": free at least "), std::string::npos) << e.what();
      }
    }

    // Room given, the table opened again: as reported.
    env.Disarm();
    std::vector<Record> got;
    ASSERT_NO_THROW(got = Contents(dir, Env::Default()));
    ASSERT_TRUE(test::SameRecords(got, expected));
    const std::vector<std::string> faults = CheckTable(dir, "BOOKS");
    ASSERT_TRUE(faults.empty()) << test::JoinFaults(faults);
    ASSERT_TRUE(NoJournalLeft(dir));
  }
  std::printf("%s, %s: %d failed, %d committed (files written later), %d done\n", change.name,
              fault.name, seen[0], seen[1], seen[2]);
  EXPECT_GT(seen[static_cast<int>(Outcome::kFailed)], 0);
}

INSTANTIATE_TEST_SUITE_P(
    ChangesAndFaults, OutcomeTest,
    testing::Combine(testing::Range<size_t>(0, sizeof kChanges / sizeof kChanges[0]),
                     testing::Range<size_t>(0, sizeof kFaults / sizeof kFaults[0])));

class CommittedTest : public testing::Test {
 protected:
  const std::string& dir() const { return tmp_.path(); }

  // Makes the table and appends book 3 through `env`, the disk filling
  // once the journal has its room (the batch's first growing write), so
  // that the next write, a file of the table growing, finds it full.
  // Returns the open table with the change not yet flushed; `expected` is
  // what the table holds once the change is written.
  std::unique_ptr<Table> AppendBeforeTheDiskFills(FaultEnv* env, std::vector<Record>* expected) {
    MakeTable(dir());
    *expected = Contents(dir(), Env::Default());
    expected->insert(expected->begin() + 1, Book(3));
    std::unique_ptr<Table> t = Table::Open(dir(), "BOOKS", true, env);
    t->Append(Book(3));
    env->FillDisk(2);
    return t;
  }

  test::TempDir tmp_;
};

// A change committed when the disk filled: further changes through that
// table are refused, Close says again that it is committed while there is
// no room, and writes it once there is.
TEST_F(CommittedTest, CloseWritesACommittedChangeOnceThereIsRoom) {
  FaultEnv env;
  std::vector<Record> expected;
  std::unique_ptr<Table> t = AppendBeforeTheDiskFills(&env, &expected);
  EXPECT_THROW(t->Flush(), CommittedNotWritten);
  EXPECT_TRUE(test::RaisesExactly(
      [&] { t->Append(Book(5)); }, ErrorKind::kInvalid,
      dir() + "/BOOKS.DB: its last batch of changes is committed but not yet written to its "
              "files, which the table's next open does: it takes no more changes until then"));
  EXPECT_THROW(t->Close(), CommittedNotWritten);
  env.Disarm();
  t->Close();
  EXPECT_TRUE(NoJournalLeft(dir()));
  EXPECT_TRUE(test::TableHolds(dir(), "BOOKS", expected));
  t.reset();
  EXPECT_TRUE(test::TableHolds(dir(), "BOOKS", expected));
}

// A committed change whose files could not be written, the writer gone and
// the disk still full: readers, one beside the other, read the table as
// committed through its journal; a writer is told what to free.
TEST_F(CommittedTest, TheTableReadsAsCommittedWhileTheDiskIsFull) {
  FaultEnv env;
  std::vector<Record> expected;
  {
    std::unique_ptr<Table> t = AppendBeforeTheDiskFills(&env, &expected);
    EXPECT_THROW(t->Close(), CommittedNotWritten);
  }
  ASSERT_FALSE(NoJournalLeft(dir()));
  {
    std::unique_ptr<Table> first = Table::Open(dir(), "BOOKS", false, &env);
    std::unique_ptr<Table> second = Table::Open(dir(), "BOOKS", false, &env);
    EXPECT_TRUE(test::SameRecords(test::ReadAll(*first), expected));
    EXPECT_TRUE(test::SameRecords(test::ReadAll(*second), expected));
    EXPECT_TRUE(
        test::RaisesExactly([&] { Table::Open(dir(), "BOOKS", true, &env); }, ErrorKind::kBusy,
                            dir() + "/BOOKS.DB: table is busy (it is open in this program)"));
  }
  EXPECT_TRUE(test::RaisesError([&] { Table::Open(dir(), "BOOKS", true, &env); }, ErrorKind::kIo,
                                {dir() + "/BOOKS.DB: a batch of changes to the table must be "
                                         "finished before it can be changed, and the disk has no "
                                         "room for it (",
                                 ": write error: No space left on device): free at least ",
                                 " KiB on the disk that holds " + dir() +
                                     ", then open the table again; until then it can be read as "
                                     "last committed"}));
  env.Disarm();
  EXPECT_TRUE(test::TableHolds(dir(), "BOOKS", expected));
  EXPECT_TRUE(NoJournalLeft(dir()));
}

// A table left with a journal (a writer cut short) and a user who may only
// read it: every open says that the table needs recovery and who must open
// it.  A writer alive between batches keeps its journal too, which is not
// left behind: that user reads the table as the writer has written it.
TEST_F(CommittedTest, AReaderWithoutWriteRightsIsToldWhoMustOpenTheTable) {
  MakeTable(dir());
  const std::string journal = dir() + "/BOOKS.~JN";
  std::string kept;
  test::ReadOnlyEnv reader;
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "BOOKS", true);
    t->Append(Book(3));
    t->Flush();
    kept = test::ReadBytes(journal);
    ASSERT_FALSE(kept.empty());
    std::vector<Record> got;
    ASSERT_NO_THROW(got = Contents(dir(), &reader));
    EXPECT_EQ(got.size(), 1762u);
    t->Close();
  }
  test::WriteBytes(journal, kept);  // as a writer killed after its flush leaves it
  const std::string message =
      dir() +
      "/BOOKS.DB: table needs recovery: a batch of changes to it was cut short, and it cannot be "
      "read until a user who may write its files opens it once, with any program of this "
      "project, which finishes or undoes the batch (" +
      dir() + "/BOOKS.DB: cannot open: Permission denied)";
  for (bool writable : {false, true}) {
    SCOPED_TRACE(writable ? "open for writing" : "open for reading");
    EXPECT_TRUE(test::RaisesExactly([&] { Table::Open(dir(), "BOOKS", writable, &reader); },
                                    ErrorKind::kIo, message));
  }
  EXPECT_EQ(CheckTable(dir(), "BOOKS", &reader), std::vector<std::string>{message});
  EXPECT_EQ(test::ReadBytes(journal), kept);
  // The first open by a user who may write recovers it.
  EXPECT_EQ(Contents(dir(), Env::Default()).size(), 1762u);
  EXPECT_TRUE(NoJournalLeft(dir()));
  EXPECT_EQ(Contents(dir(), &reader).size(), 1762u);
}

}  // namespace
}  // namespace pdx
