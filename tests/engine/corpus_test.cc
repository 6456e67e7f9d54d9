// Tables written by other programs (Paradox, the BDE and others, levels 3 to
// 7): every one opens, every record reads, and the check finds nothing,
// except the few the corpus holds as damaged or unsupported on purpose and
// one stale index row.
// The corpus is read-only: the tests work on a copy.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/engine/check.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/table.h"
#include "platform/engine/value_text.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

namespace fs = std::filesystem;

class CorpusTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::is_directory(CORPUS_DIR)) return;
    copy_ = new test::TempDir();
    test::CopyTree(CORPUS_DIR, copy_->path());
  }
  static void TearDownTestSuite() {
    delete copy_;
    copy_ = nullptr;
  }
  void SetUp() override {
    if (copy_ == nullptr) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
  }

  static std::string Dir(const std::string& sub) { return copy_->path() + "/" + sub; }
  // Every .DB of the corpus, as paths relative to its root.
  static std::vector<std::string> Tables() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(copy_->path())) {
      if (e.is_regular_file() && text::SameText(e.path().extension().string(), ".db")) {
        out.push_back(fs::relative(e.path(), copy_->path()).string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static test::TempDir* copy_;
};

test::TempDir* CorpusTest::copy_ = nullptr;

bool IsEncrypted(const std::string& table) {
  return table.rfind("leonhad-paradoxdriver/encrypt/", 0) == 0;
}
bool LacksItsBlobFile(const std::string& table) {
  return table == "teverett-paradoxReader/MEMBRE.DB";
}

// The faults the check finds in a table as the program that wrote it left
// it: one row of zakazky's index names a data block its record has left.
std::vector<std::string> FaultsAsWritten(const std::string& table, const std::string& dir) {
  if (table != "ParadoxReader-net/zakazky.db") return {};
  return {dir +
          "/zakazky.XG0: index ISKUPINA names the wrong data block in 1 row (row 3988 names "
          "data block 11, its record is in block 285)"};
}

TEST_F(CorpusTest, EveryTableOpensReadsAndChecks) {
  std::vector<std::string> tables = Tables();
  EXPECT_GE(tables.size(), 80u);
  int read = 0;
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    fs::path p(table);
    const std::string dir = Dir(p.parent_path().string());
    const std::string name = p.filename().string();
    if (IsEncrypted(table) || LacksItsBlobFile(table)) continue;
    try {
      std::unique_ptr<Table> t = Table::Open(dir, name, false);
      std::vector<Record> records = test::ReadAll(*t);
      EXPECT_EQ(records.size(), t->record_count());
      ++read;
    } catch (const EngineError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    std::vector<std::string> faults = CheckTable(dir, name);
    EXPECT_EQ(faults, FaultsAsWritten(table, dir)) << test::JoinFaults(faults);
  }
  EXPECT_EQ(read, static_cast<int>(tables.size()) - 4);
}

TEST_F(CorpusTest, EncryptedTablesAreRefused) {
  const char* names[] = {"encrypted.db", "encrypted35.db", "encryptedmemo.db"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string dir = Dir("leonhad-paradoxdriver/encrypt");
    const std::string message = dir + "/" + name + ": encrypted tables are not supported";
    EXPECT_TRUE(test::RaisesExactly([&] { Table::Open(dir, name, false); }, ErrorKind::kUnsupported,
                                    message));
    EXPECT_EQ(CheckTable(dir, name), std::vector<std::string>{message});
  }
}

// MEMBRE.DB comes without its .MB: its records point at BLOBs nowhere to be found.
TEST_F(CorpusTest, TableWithoutItsBlobFileIsReported) {
  const std::string dir = Dir("teverett-paradoxReader");
  std::vector<std::string> faults = CheckTable(dir, "MEMBRE.DB");
  EXPECT_TRUE(test::HasFault(faults, {dir + "/MEMBRE.DB: record ", "dangling BLOB reference",
                                      dir + "/MEMBRE.MB: BLOB file is missing"}))
      << test::JoinFaults(faults);
  std::unique_ptr<Table> t = Table::Open(dir, "membre", false);
  EXPECT_EQ(t->record_count(), 6u);
  EXPECT_TRUE(test::RaisesError([&] { test::ReadAll(*t); }, ErrorKind::kCorrupt,
                                {dir + "/MEMBRE.MB: BLOB file is missing"}));
}

TEST_F(CorpusTest, RecordCounts) {
  struct Case {
    const char* table;
    uint32_t records;
  };
  const Case cases[] = {
      {"leonhad-paradoxdriver/areas/ZIPCODES.DB", 43185},
      {"leonhad-paradoxdriver/areas/AREACODE.DB", 239},
      {"leonhad-paradoxdriver/geog/County.DB", 3218},
      {"ParadoxReader-net/zakazky.db", 3988},
      {"celebithil-Rparadox/of.db", 2197},
      {"celebithil-Rparadox/empty.db", 0},
      {"teverett-paradoxReader/PCLDATA/PCL.DB", 161},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    fs::path p(c.table);
    std::unique_ptr<Table> t =
        Table::Open(Dir(p.parent_path().string()), p.filename().string(), false);
    EXPECT_EQ(t->record_count(), c.records);
    EXPECT_EQ(test::ReadAll(*t).size(), c.records);
  }
}

// Field values as the shell prints them, from the first records of tables
// with known contents.
TEST_F(CorpusTest, SpotValues) {
  struct Case {
    const char* table;
    size_t record;
    const char* field;
    std::string text;
  };
  const Case cases[] = {
      {"ParadoxReader-net/testtab.DB", 0, "ID", "1"},
      {"ParadoxReader-net/testtab.DB", 0, "ALPHA", "AAA"},
      {"ParadoxReader-net/testtab.DB", 0, "NUMBER", "111.11"},
      {"ParadoxReader-net/testtab.DB", 0, "MONEY", "111.11"},
      {"ParadoxReader-net/testtab.DB", 0, "SHORT", "111"},
      {"ParadoxReader-net/testtab.DB", 0, "LONG", "111"},
      {"ParadoxReader-net/testtab.DB", 0, "BCD", "111.11"},
      {"ParadoxReader-net/testtab.DB", 0, "DATE", "2011-11-11"},
      {"ParadoxReader-net/testtab.DB", 0, "TIME", "11:11:11"},
      {"ParadoxReader-net/testtab.DB", 0, "TIMESTAMP", "2011-11-11 11:11:11"},
      {"ParadoxReader-net/testtab.DB", 0, "LOGICAL", "true"},
      {"ParadoxReader-net/testtab.DB", 0, "MEMO", "111"},
      {"ParadoxReader-net/testtab.DB", 1, "NUMBER", "-222.22"},
      {"ParadoxReader-net/testtab.DB", 1, "BCD", "-222.22"},
      {"ParadoxReader-net/testtab.DB", 1, "LOGICAL", "false"},
      // Code-page bytes as stored (1251 here, whatever the header claims).
      {"grigoryvp-pyparadox/test.db", 0, "Name", text::A("Внешний мир")},
      {"grigoryvp-pyparadox/test.db", 1, "Name", text::A("Офис")},
      {"leonhad-paradoxdriver/db/GENERAL.DB", 2, "ID", "333333333"},
      {"leonhad-paradoxdriver/db/GENERAL.DB", 2, "MONEYS", "75"},
      {"celebithil-Rparadox/biolife.db", 0, "Species No", "90020"},
      {"celebithil-Rparadox/biolife.db", 0, "Common_Name", "Clown Triggerfish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.field);
    fs::path p(c.table);
    std::unique_ptr<Table> t =
        Table::Open(Dir(p.parent_path().string()), p.filename().string(), false);
    int f = t->FieldIndex(c.field);
    ASSERT_GE(f, 0);
    std::vector<Record> records = test::ReadAll(*t);
    ASSERT_GT(records.size(), c.record);
    EXPECT_EQ(FormatValue(t->fields()[f], records[c.record][f]), c.text);
  }
}

// Graphic values come back as bare pictures, without the prefix they carry
// in the .MB: a bitmap's own size field then equals the value's length.
TEST_F(CorpusTest, PicturesReadBackBare) {
  const char* tables[] = {
      "leonhad-paradoxdriver/fields/graphic.db",
      "leonhad-paradoxdriver/fields/graphic240.db",
      "leonhad-paradoxdriver/history/31ae526b/db/fields.db",
      "celebithil-Rparadox/biolife.db",
      "celebithil-Paradox.pm/BIOLIFE.DB",
      "celebithil-Rparadox/mushrooms.db",
  };
  int bitmaps = 0;
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    fs::path p(table);
    std::unique_ptr<Table> t =
        Table::Open(Dir(p.parent_path().string()), p.filename().string(), false);
    for (const Record& r : test::ReadAll(*t)) {
      for (size_t f = 0; f < r.size(); ++f) {
        if (t->fields()[f].type != FieldType::kGraphic || r[f].null) continue;
        const std::string& s = r[f].s;
        ASSERT_GE(s.size(), 6u);
        EXPECT_EQ(s.substr(0, 2), "BM");
        EXPECT_EQ(GetU32(s.data() + 2), s.size());
        ++bitmaps;
      }
    }
  }
  EXPECT_EQ(bitmaps, 65);
}

}  // namespace
}  // namespace pdx
