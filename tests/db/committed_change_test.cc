// A batch that the engine committed but could not write into all its files
// (pdx::CommittedNotWritten) is a change made: the table component counts
// it as written, keeps the engine's note in its session, and goes on
// through the table opened again (which writes the batch from its journal).
// Only where the table cannot be opened again does the work stop, with the
// note as its error.  Whatever the layer reports, the table holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/db/database_error.h"
#include "platform/db/session.h"
#include "platform/db/table.h"
#include "platform/engine/check.h"
#include "test_env.h"
#include "tests/support/fault_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::Int;
using test::Str;

constexpr int kRecords = 12;

struct Fault {
  const char* name;
  std::function<void(pdx::test::FaultEnv&, int)> arm;
  bool goes_on;  // the disk is back for the open that follows the fault
};

const Fault kFaults[] = {
    {"the nth write failing once",
     [](pdx::test::FaultEnv& env, int n) { env.FailWrite(n, /*sticky=*/false); }, true},
    {"every write from the nth failing",
     [](pdx::test::FaultEnv& env, int n) { env.FailWrite(n, /*sticky=*/true); }, false},
};

class CommittedChangeTest : public test::Catalogue {
 protected:
  // A keyed table NAME (ID, Name) of kRecords records named "old".
  void MakeRecords(const std::string& name) {
    std::vector<pdx::Record> records;
    for (int id = 1; id <= kRecords; ++id) records.push_back({Int(id), Str("old")});
    test::MakeTable(dir(), name,
                    {Field("ID", FieldType::kLong), Field("Name", FieldType::kAlpha, 10)}, 1,
                    records);
  }

  // How many leading records of NAME are named "new"; the others must be
  // "old".
  int Renamed(const std::string& name) {
    const std::vector<pdx::Record> rows = test::ReadAll(dir(), name);
    EXPECT_EQ(rows.size(), static_cast<size_t>(kRecords));
    int renamed = 0;
    while (renamed < static_cast<int>(rows.size()) && rows[renamed][1] == Str("new")) ++renamed;
    for (size_t k = renamed; k < rows.size(); ++k) EXPECT_EQ(rows[k][1], Str("old")) << k;
    return renamed;
  }
};

// Each record renamed and posted, every post its own batch, with a fault
// at each write in turn.  The posts that returned, and one that raised
// ECommittedNotWritten, are in the table; one that raised another error
// kept its change in memory, which the close writes when the disk is back.
// A fault met after the commit point leaves a note, and where the disk is
// back the work goes on to the last record.
TEST_F(CommittedChangeTest, ACommittedBatchIsDoneAndTheWorkGoesOn) {
  for (size_t f = 0; f < std::size(kFaults); ++f) {
    const Fault& fault = kFaults[f];
    SCOPED_TRACE(fault.name);
    int committed_runs = 0, stopped_committed = 0, failed = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "n = " << n);
      ASSERT_LT(n, 400) << "the work never got through";
      const std::string name = "T" + std::to_string(f) + "_" + std::to_string(n) + ".DB";
      MakeRecords(name);
      TakeCommittedNotes();
      pdx::test::FaultEnv faults;  // outlives the table
      int reported = 0;
      std::string error;
      bool committed_error = false;
      {
        TTable t;
        t.SetDatabaseName(test::kAlias);
        t.SetTableName(name);
        t.SetEnv(&faults);
        t.SetWriteDelay(std::chrono::milliseconds(0));
        t.Open();
        fault.arm(faults, n);
        try {
          for (; !t.Eof(); t.Next()) {
            t.Edit();
            t.FieldByName("Name")->SetAsString("new");
            t.Post();
            ++reported;
          }
        } catch (const ECommittedNotWritten& e) {
          error = e.what();
          committed_error = true;
          ++reported;
        } catch (const EDatabaseError& e) {
          error = e.what();
        }
        try {
          t.Close();
        } catch (const EDatabaseError&) {
          // The disk still fails: the table is dropped as it is.
        }
      }
      const std::vector<std::string> notes = TakeCommittedNotes();
      const bool met = !faults.failed_paths().empty();
      faults.Disarm();
      const int renamed = Renamed(name);
      if (error.empty() || committed_error) {
        EXPECT_EQ(renamed, reported) << error;
      } else {
        EXPECT_TRUE(renamed == reported || renamed == reported + 1) << renamed << ": " << error;
      }
      EXPECT_TRUE(pdx::CheckTable(dir(), name).empty());
      if (!met) break;
      for (const std::string& note : notes) {
        EXPECT_NE(note.find(": the change is committed, but the table's files could not all be "
                            "written ("),
                  std::string::npos)
            << note;
      }
      if (!error.empty() && !committed_error) ++failed;
      if (committed_error) {
        ++stopped_committed;
        EXPECT_FALSE(fault.goes_on) << error;
        EXPECT_NE(error.find("the change is committed"), std::string::npos) << error;
      }
      if (!notes.empty() && fault.goes_on) {
        ++committed_runs;
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_EQ(reported, kRecords);
      }
    }
    std::printf("%s: %d failed, %d committed and went on, %d committed and stopped\n", fault.name,
                failed, committed_runs, stopped_committed);
    if (fault.goes_on) {
      EXPECT_GT(committed_runs, 0) << "no fault met a committed batch";
    }
  }
}

}  // namespace
}  // namespace db
