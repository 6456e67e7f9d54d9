// Failures of the file system reach the caller as EngineError(kIo) naming the
// file, and leave tables written before them readable and sound.  Also the
// expected refusals: a table that does not exist, a name already taken.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/engine/check.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"
#include "tests/support/fault_env.h"

namespace pdx {
namespace {

using test::FaultEnv;
using test::Field;
using test::ForEachFault;
using test::TableHolds;
using test::Text;

const std::vector<FieldDef> kFields = {Field("Id", FieldType::kAutoInc, 4),
                                       Field("Title", FieldType::kAlpha, 60),
                                       Field("Notes", FieldType::kMemo, 20)};

// Record n: its memo is in the leader, sub-allocated or in a block of its own.
Record Book(int n) {
  static const size_t kMemo[] = {0, 10, 300, 4000};
  size_t memo = kMemo[n % 4];
  return {Value::Int(n), Value::Str(text::A("Книга ") + std::to_string(n)),
          memo == 0 ? Value() : Text(std::string(memo, static_cast<char>('a' + n % 26)))};
}

// Makes table `name` holding Book(1..count) and returns them.
std::vector<Record> MakeBooks(const std::string& dir, const std::string& name, int count,
                              Env* env = Env::Default()) {
  Table::Create(dir, name, kFields, 0, env);
  std::unique_ptr<Table> t = Table::Open(dir, name, true, env);
  std::vector<Record> model;
  for (int n = 1; n <= count; ++n) {
    t->Append(Book(n));
    model.push_back(Book(n));
  }
  t->Close();
  return model;
}

class FaultTest : public testing::Test {
 protected:
  const std::string& dir() const { return tmp_.path(); }
  test::TempDir tmp_;
};

TEST_F(FaultTest, OpeningAMissingTableNamesIt) {
  struct Case {
    std::string dir, name, message;
  };
  const Case cases[] = {
      {dir(), "NOPE", dir() + "/NOPE.DB: table does not exist"},
      {dir(), "nope.db", dir() + "/nope.db: table does not exist"},
      {dir() + "/nowhere", "BOOKS", dir() + "/nowhere/BOOKS.DB: table does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::RaisesExactly([&] { Table::Open(c.dir, c.name, false); },
                                    ErrorKind::kNotFound, c.message));
    EXPECT_TRUE(test::RaisesExactly([&] { Table::Open(c.dir, c.name, true); }, ErrorKind::kNotFound,
                                    c.message));
    std::vector<std::string> faults = CheckTable(c.dir, c.name);
    EXPECT_EQ(faults, std::vector<std::string>{c.message});
  }
}

// Catalogues come from case-insensitive file systems: BOOKS.DB and
// books.db are the same table.
TEST_F(FaultTest, CreateRefusesANameTakenInAnyCase) {
  std::vector<Record> model = MakeBooks(dir(), "BOOKS", 10);
  const std::string db = test::ReadBytes(tmp_.File("BOOKS.DB"));
  const std::string mb = test::ReadBytes(tmp_.File("BOOKS.MB"));
  for (const char* name : {"BOOKS", "books.db", "Books", "BOOKS.DB", "bOoKs.Db"}) {
    SCOPED_TRACE(name);
    std::string file = std::string(name).find('.') == std::string::npos ? std::string(name) + ".DB"
                                                                        : std::string(name);
    EXPECT_TRUE(test::RaisesExactly([&] { Table::Create(dir(), name, kFields, 0); },
                                    ErrorKind::kInvalid,
                                    dir() + "/" + file + ": table already exists"));
  }
  EXPECT_EQ(test::ReadBytes(tmp_.File("BOOKS.DB")), db);
  EXPECT_EQ(test::ReadBytes(tmp_.File("BOOKS.MB")), mb);
  EXPECT_TRUE(TableHolds(dir(), "books", model));
}

std::vector<Record> Books(int count) {
  std::vector<Record> out;
  for (int n = 1; n <= count; ++n) out.push_back(Book(n));
  return out;
}

// A fault while another table is made leaves the first one as it was.
TEST_F(FaultTest, WriteFaultWhileMakingAnotherTable) {
  const std::vector<Record> model = MakeBooks(dir(), "KEPT", 60);
  ForEachFault(
      true,
      [&](FaultEnv* env) {
        std::filesystem::remove(tmp_.File("NEW.DB"));
        std::filesystem::remove(tmp_.File("NEW.MB"));
        MakeBooks(dir(), "NEW", 40, env);
      },
      [&](const std::string&) { ASSERT_TRUE(TableHolds(dir(), "KEPT", model)); });
  EXPECT_TRUE(TableHolds(dir(), "NEW", Books(40)));
}

// The same for a keyed table, whose primary index is written too: a
// failure while writing the index must reach the caller of Close.
TEST_F(FaultTest, WriteFaultWhileMakingAKeyedTable) {
  const std::vector<Record> model = MakeBooks(dir(), "KEPT", 50);
  ForEachFault(
      true,
      [&](FaultEnv* env) {
        for (const char* f : {"KEYED.DB", "KEYED.MB", "KEYED.PX"}) {
          std::filesystem::remove(tmp_.File(f));
        }
        Table::Create(dir(), "KEYED", kFields, 1, env);
        std::unique_ptr<Table> t = Table::Open(dir(), "KEYED", true, env);
        for (int n = 40; n >= 1; --n) t->Append(Book(n));
        t->Close();
      },
      [&](const std::string&) { ASSERT_TRUE(TableHolds(dir(), "KEPT", model)); });
  EXPECT_TRUE(TableHolds(dir(), "KEYED", Books(40)));
}

// Reading never changes a table: after any failed read it is as it was.
TEST_F(FaultTest, ReadFaultWhileReadingATable) {
  const std::vector<Record> model = MakeBooks(dir(), "KEPT", 300);
  const std::string db = test::ReadBytes(tmp_.File("KEPT.DB"));
  ForEachFault(
      false,
      [&](FaultEnv* env) {
        std::unique_ptr<Table> t = Table::Open(dir(), "KEPT", false, env);
        ASSERT_TRUE(test::SameRecords(test::ReadAll(*t), model));
      },
      [&](const std::string&) {
        ASSERT_EQ(test::ReadBytes(tmp_.File("KEPT.DB")), db);
        ASSERT_TRUE(TableHolds(dir(), "KEPT", model));
      });
}

// CheckTable reports a failed read as a fault naming the file.
TEST_F(FaultTest, CheckTableReportsReadFaults) {
  MakeBooks(dir(), "KEPT", 300);
  for (int n : {1, 2, 3, 5, 8}) {
    SCOPED_TRACE(n);
    FaultEnv env;
    env.FailRead(n);
    std::vector<std::string> faults = CheckTable(dir(), "KEPT", &env);
    ASSERT_FALSE(env.failed_paths().empty());
    EXPECT_TRUE(test::HasFault(faults, {env.failed_paths().front(), "read error"}))
        << test::JoinFaults(faults);
  }
}

// A session that changes a table: appends (BLOBs of every storage size),
// an update, a delete.
void ChangeBooks(const std::string& dir, Env* env) {
  std::unique_ptr<Table> t = Table::Open(dir, "BOOKS", true, env);
  for (int n = 101; n <= 200; ++n) t->Append(Book(n));
  t->Update(t->First(), Book(1000));
  t->Delete(t->Next(t->First()));
  t->Close();
}

// A fault while the table itself is being changed reaches the caller.  A
// fault in the .MB leaves the table sound, as it was before the session or
// as the session made it: BLOBs that the session replaced or deleted are
// freed only once the .DB no longer points at them.
TEST_F(FaultTest, WriteFaultWhileChangingTheTable) {
  const std::string t = tmp_.File("t");
  std::vector<Record> changed = Books(200);
  changed[0] = Book(1000);
  changed.erase(changed.begin() + 1);
  ForEachFault(
      true,
      [&](FaultEnv* env) {
        std::filesystem::remove_all(t);
        std::filesystem::create_directory(t);
        MakeBooks(t, "BOOKS", 100);
        ChangeBooks(t, env);
      },
      [&](const std::string& failed) {
        if (failed == t + "/BOOKS.MB") {
          testing::AssertionResult before = TableHolds(t, "BOOKS", Books(100));
          ASSERT_TRUE(before || TableHolds(t, "BOOKS", changed)) << before.message();
        } else {
          // Whatever the .DB holds, checking it must not crash.
          CheckTable(t, "BOOKS");
        }
      });
  EXPECT_TRUE(TableHolds(t, "BOOKS", changed));
}

// A fault part-way through writing the batch leaves the table as it was
// before the batch, when the table is dropped or at the latest when it is
// next opened: the journal puts back what was overwritten.  A fault after
// the batch's commit entry reached the journal (the files are written after
// it) leaves the table as the batch made it: the journal writes it again.
TEST_F(FaultTest, WriteFaultWhileWritingTheBatchLeavesTheTableBeforeOrAfterIt) {
  const std::string t = tmp_.File("t");
  std::vector<Record> changed = Books(200);
  changed[0] = Book(1000);
  changed.erase(changed.begin() + 1);
  int before = 0, after = 0;
  ForEachFault(
      true,
      [&](FaultEnv* env) {
        std::filesystem::remove_all(t);
        std::filesystem::create_directory(t);
        MakeBooks(t, "BOOKS", 100);
        ChangeBooks(t, env);
      },
      [&](const std::string&) {
        std::vector<std::string> faults = CheckTable(t, "BOOKS");
        ASSERT_TRUE(faults.empty()) << test::JoinFaults(faults);
        if (TableHolds(t, "BOOKS", Books(100))) {
          ++before;
        } else {
          ASSERT_TRUE(TableHolds(t, "BOOKS", changed));
          ++after;
        }
        for (const auto& e : std::filesystem::directory_iterator(t)) {
          ASSERT_EQ(e.path().string().find(".~J"), std::string::npos) << e.path();
        }
      });
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

}  // namespace
}  // namespace pdx
