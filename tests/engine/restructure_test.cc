// Restructuring is all or nothing: a process killed at any moment of an
// ALTER TABLE leaves a table that opens, passes the check and holds every
// record, in the old structure or in the new one.  Also: keyed tables with
// secondary indexes agree with a model through inserts, key changes and
// deletes; locks keep a second user out.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>

#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/text/strings.h"
#include "tests/support/engine_util.h"
#include "tests/support/holding_process.h"

namespace pdx {
namespace {

using test::TempDir;

constexpr int kRecords = 3000;

void MakeTable(const std::string& dir) {
  ExecuteSql(dir, "CREATE TABLE T (ID INTEGER, Name CHAR(30), Notes BLOB(10,1), PRIMARY KEY (ID))");
  {
    auto t = Table::Open(dir, "T", true);
    for (int i = 1; i <= kRecords; ++i) {
      t->Append({Value::Int(i), Value::Str("name " + std::to_string(i)),
                 Value::Str(std::string(40 + i % 300, 'a' + i % 26))});
    }
    t->Close();
  }
  ExecuteSql(dir, "CREATE INDEX BYNAME ON T (Name)");
}

const char kAlter[] = "ALTER TABLE T DROP Name, ADD Name CHAR(40), ADD Extra SMALLINT";

// Runs the alteration in a child process and kills it after `delay`.
void AlterAndKill(const std::string& dir, std::chrono::microseconds delay) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      ExecuteSql(dir, kAlter);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  usleep(static_cast<useconds_t>(delay.count()));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(RestructureTest, KilledAlterLeavesOldOrNewTable) {
  // How long one alteration takes here, to spread the kills over it.
  std::chrono::microseconds full;
  {
    TempDir d;
    MakeTable(d.path());
    auto start = std::chrono::steady_clock::now();
    ExecuteSql(d.path(), kAlter);
    full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
  std::mt19937 rng(7);
  int old_seen = 0, new_seen = 0;
  for (int trial = 0; trial < 25; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir d;
    MakeTable(d.path());
    auto delay = std::chrono::microseconds(rng() % (full.count() * 2 + 1));
    AlterAndKill(d.path(), delay);

    std::string listing;
    for (const std::string& e : Env::Default()->ListDir(d.path())) listing += e + " ";
    SCOPED_TRACE("after " + std::to_string(delay.count()) + " us: " + listing);
    std::vector<std::string> faults = CheckTable(d.path(), "T");
    EXPECT_TRUE(faults.empty()) << faults.front();
    auto t = Table::Open(d.path(), "T", false);
    ASSERT_EQ(t->record_count(), static_cast<uint32_t>(kRecords));
    bool altered = t->fields().size() == 4;
    (altered ? new_seen : old_seen)++;
    int id = 0;
    for (RecordId r = t->First(); r.valid(); r = t->Next(r)) {
      Record rec = t->Read(r);
      ++id;
      ASSERT_EQ(rec[0].i, id);
      const Value& notes = rec[altered ? 1 : 2];
      ASSERT_EQ(notes.s, std::string(40 + id % 300, 'a' + id % 26));
      if (!altered) {
        ASSERT_EQ(rec[1].s, "name " + std::to_string(id));
      }
    }
    // No temporary files or markers are left once the table has been opened.
    for (const std::string& e : Env::Default()->ListDir(d.path())) {
      EXPECT_EQ(e.find("__rs_"), std::string::npos) << e;
      EXPECT_EQ(e.find(".~RS"), std::string::npos) << e;
    }
  }
  // Which outcome a kill gives depends on how busy the machine is; every
  // one of them must be whole, which the loop has checked.
  RecordProperty("old_structure", old_seen);
  RecordProperty("new_structure", new_seen);
}

TEST(RestructureTest, KeyedTableWithIndexesAgreesWithModel) {
  TempDir d;
  ExecuteSql(d.path(), "CREATE TABLE K (ID INTEGER, Code CHAR(8), Qty SMALLINT, PRIMARY KEY (ID))");
  ExecuteSql(d.path(), "CREATE INDEX BYCODE ON K (Code, Qty)");
  IndexDef ci;
  ci.name = "CODECI";
  ci.fields = {"Code"};
  ci.case_insensitive = true;
  AddIndex(d.path(), "K", ci);

  std::map<int64_t, std::pair<std::string, int64_t>> model;
  std::mt19937 rng(3);
  auto t = Table::Open(d.path(), "K", true);
  auto find = [&](int64_t id) {
    RecordId r = t->Seek(std::string("\x80\x00\x00\x00", 4));  // start of table
    for (r = t->First(); r.valid(); r = t->Next(r)) {
      if (t->Read(r)[0].i == id) return r;
    }
    return RecordId{};
  };
  for (int op = 0; op < 3000; ++op) {
    int64_t id = 1 + rng() % 400;
    std::string code = std::string(1, "aAbBcC"[rng() % 6]) + std::to_string(rng() % 50);
    int64_t qty = rng() % 100;
    int what = rng() % 3;
    if (what == 0) {
      bool present = model.count(id) > 0;
      try {
        t->Append({Value::Int(id), Value::Str(code), Value::Int(qty)});
        ASSERT_FALSE(present);
        model[id] = {code, qty};
      } catch (const EngineError& e) {
        ASSERT_TRUE(present);
        ASSERT_EQ(e.kind(), ErrorKind::kKeyViolation);
      }
    } else if (!model.empty()) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      RecordId r = find(it->first);
      ASSERT_TRUE(r.valid());
      if (what == 1) {
        int64_t new_id = model.count(id) ? it->first : id;  // a key change where free
        t->Update(r, {Value::Int(new_id), Value::Str(code), Value::Int(qty)});
        model.erase(it);
        model[new_id] = {code, qty};
      } else {
        t->Delete(r);
        model.erase(it);
      }
    }
    if (op % 300 == 299) {
      t->Close();
      t.reset();
      std::vector<std::string> faults = CheckTable(d.path(), "K");
      ASSERT_TRUE(faults.empty()) << faults.front();
      t = Table::Open(d.path(), "K", true);
      // The case-insensitive index walks the codes in folded order.
      auto c = t->OpenIndex("codeci");
      std::string prev;
      size_t n = 0;
      for (c->First(); c->Valid(); c->Next(), ++n) {
        std::string folded = text::UpperCase1251(t->Read(c->record())[1].s);
        ASSERT_LE(prev, folded);
        prev = folded;
      }
      ASSERT_EQ(n, model.size());
    }
  }
  t->Close();
  std::vector<Record> rows = test::ReadAll(d.path(), "K");
  ASSERT_EQ(rows.size(), model.size());
  size_t i = 0;
  for (const auto& [id, v] : model) {
    ASSERT_EQ(rows[i][0].i, id);
    ASSERT_EQ(rows[i][1].s, v.first);
    ASSERT_EQ(rows[i][2].i, v.second);
    ++i;
  }
}

// An ALTER keeps every value it does not drop, BLOBs included, whether the
// records go across as bytes or value by value (a new AutoInc column to be
// numbered, a dropped BLOB field, a dropped key field).
TEST(RestructureTest, AlterKeepsValuesWhicheverWayRecordsGoAcross) {
  struct Case {
    const char* name;
    const char* alter;
    // Expected record i (1-based) after the alteration.
    std::function<Record(int)> row;
    int key_fields;
  };
  auto memo = [](int i) { return Value::Str(std::string(20 + i % 90, 'a' + i % 26)); };
  auto name = [](int i) { return Value::Str("name " + std::to_string(i)); };
  const Case cases[] = {
      {"field re-defined", "ALTER TABLE T DROP Name, ADD Name CHAR(40)",
       [&](int i) {
         return Record{Value::Int(i), memo(i), Value::Int(i % 7), Value::Null()};
       },
       1},
      {"field added", "ALTER TABLE T ADD Extra SMALLINT",
       [&](int i) {
         return Record{Value::Int(i), name(i), memo(i), Value::Int(i % 7), Value::Null()};
       },
       1},
      {"AutoInc added", "ALTER TABLE T ADD Num AUTOINC",
       [&](int i) {
         return Record{Value::Int(i), name(i), memo(i), Value::Int(i % 7), Value::Int(i)};
       },
       1},
      {"BLOB dropped", "ALTER TABLE T DROP Notes",
       [&](int i) {
         return Record{Value::Int(i), name(i), Value::Int(i % 7)};
       },
       1},
      {"key field dropped", "ALTER TABLE T DROP ID",
       [&](int i) {
         return Record{name(i), memo(i), Value::Int(i % 7)};
       },
       0},
  };
  const int kRows = 2500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ExecuteSql(d.path(),
               "CREATE TABLE T (ID INTEGER, Name CHAR(30), Notes BLOB(10,1), Qty SMALLINT, "
               "PRIMARY KEY (ID))");
    {
      auto t = Table::Open(d.path(), "T", true);
      for (int i = kRows; i >= 1; --i)
        t->Append({Value::Int(i), name(i), memo(i), Value::Int(i % 7)});
      t->Close();
    }
    ExecuteSql(d.path(), "CREATE INDEX BYQTY ON T (Qty)");
    ExecuteSql(d.path(), c.alter);
    std::vector<std::string> faults = CheckTable(d.path(), "T");
    ASSERT_TRUE(faults.empty()) << faults.front();
    std::vector<Record> want;
    for (int i = 1; i <= kRows; ++i) want.push_back(c.row(i));
    EXPECT_TRUE(test::TableHolds(d.path(), "T", want));
    auto t = Table::Open(d.path(), "T", true);
    EXPECT_EQ(t->key_fields(), c.key_fields);
    EXPECT_EQ(t->secondary_indexes().size(), 1u);
  }
}

TEST(RestructureTest, SecondUserGetsBusy) {
  TempDir d;
  ExecuteSql(d.path(), "CREATE TABLE B (ID INTEGER)");
  auto writer = Table::Open(d.path(), "B", true);
  EXPECT_TRUE(test::RaisesError([&] { Table::Open(d.path(), "B", true); }, ErrorKind::kBusy,
                                {"table is busy"}));
  // Readers may share the table with one writer; a restructure may not.
  auto reader = Table::Open(d.path(), "B", false);
  EXPECT_TRUE(test::RaisesError([&] { ExecuteSql(d.path(), "ALTER TABLE B ADD X SMALLINT"); },
                                ErrorKind::kBusy, {"table is busy"}));
  writer.reset();
  reader.reset();
  ExecuteSql(d.path(), "ALTER TABLE B ADD X SMALLINT");
}

// A busy table names its holder: this program itself (another of its
// opens, as a table component left open) or another program.
TEST(RestructureTest, BusyTellsThisProgramFromAnother) {
  TempDir d;
  ExecuteSql(d.path(), "CREATE TABLE B (ID INTEGER)");
  const std::string here = d.path() + "/B.DB: table is busy (it is open in this program)";
  const std::string elsewhere = d.path() + "/B.DB: table is busy (another program is using it)";
  {
    auto writer = Table::Open(d.path(), "B", true);
    EXPECT_TRUE(
        test::RaisesExactly([&] { Table::Open(d.path(), "B", true); }, ErrorKind::kBusy, here));
    EXPECT_TRUE(test::RaisesExactly([&] { ExecuteSql(d.path(), "ALTER TABLE B ADD X SMALLINT"); },
                                    ErrorKind::kBusy, here));
    EXPECT_THROW(Table::Open(d.path(), "B", true), TableOpenHere);
  }
  // Another program holds it: a child process, until told to let go.
  test::HoldingProcess other([&](const std::function<void()>& wait) {
    auto writer = Table::Open(d.path(), "B", true);
    wait();
  });
  ASSERT_TRUE(other.holding());
  EXPECT_TRUE(
      test::RaisesExactly([&] { Table::Open(d.path(), "B", true); }, ErrorKind::kBusy, elsewhere));
  EXPECT_TRUE(other.Release());
  Table::Open(d.path(), "B", true)->Close();
}

}  // namespace
}  // namespace pdx
