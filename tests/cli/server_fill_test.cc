// bookdb check and fill on a catalogue kept on a PostgreSQL server: the
// demo catalogue copied to the server with pdx copy, checked and filled
// there through an alias BooksDB of TYPE=POSTGRESQL, copied back, holds what
// the same check and fill write in the Paradox tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_util.h"
#include "platform/pgsql/connection.h"
#include "tests/support/pg_server.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTables[] = {"books.DB", "CR_AUTHORS.DB", "authors.DB"};

class ServerFillTest : public CliTest {
 protected:
  void TearDown() override {
    if (!schema_.empty()) {
      pgsql::Connection::Open(pdx::test::TestServerAlias("public"))
          ->Exec("DROP SCHEMA \"" + schema_ + "\" CASCADE");
    }
    CliTest::TearDown();
  }

  // The tables of `dir`, as pdx dumps them.
  std::string Contents(const std::string& dir, const std::vector<std::string>& more = {}) {
    std::string all;
    std::vector<std::string> tables(std::begin(kTables), std::end(kTables));
    tables.insert(tables.end(), more.begin(), more.end());
    for (const std::string& t : tables) {
      const RunResult r = Pdx({"dump", dir, t});
      EXPECT_EQ(r.status, 0) << r.err;
      all += t + "\n" + r.out;
    }
    return all;
  }

  std::string schema_;
};

TEST_F(ServerFillTest, FillOnTheServerWritesWhatTheFillOnParadoxTablesWrites) {
  ASSERT_TRUE(pdx::test::HasTestServer()) << pdx::test::kNoServer;
  MakeDemoCatalogue();
  schema_ = pdx::test::FreshSchemaName();
  pgsql::Connection::Open(pdx::test::TestServerAlias("public"))
      ->Exec("CREATE SCHEMA \"" + schema_ + "\"");
  const std::string server = pdx::test::TestServerAliasConfig("Server", schema_);
  const std::string back = dir_ + "/back";
  fs::create_directory(back);
  {
    std::ofstream conf(dir_ + "/pdx.conf", std::ios::app);
    conf << "\n" << server << "\n";
  }
  RunResult r = Pdx({"copy", dir_, ":Server"});
  ASSERT_EQ(r.status, 0) << r.err;

  r = Bookdb({"fill"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same program on the server: its alias BooksDB names the server.
  const std::string on_server = dir_ + "/server.conf";
  {
    std::ofstream conf(on_server);
    std::string books = pdx::test::TestServerAliasConfig("BooksDB", schema_);
    conf << books << "\n";
  }
  r = RunProgram(BOOKDB_PATH, {"fill"}, dir_, "", {{"PDX_CONFIG", on_server}});
  ASSERT_EQ(r.status, 0) << r.err;

  r = Pdx({"copy", ":Server", back});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Contents(back), Contents(dir_));
}

// A description that changes the demo catalogue: a text cut shorter, a
// field added, a key field widened, a new table with its key and index.
TEST_F(ServerFillTest, CheckAndFillOnTheServerWriteWhatTheyWriteOnParadoxTables) {
  ASSERT_TRUE(pdx::test::HasTestServer()) << pdx::test::kNoServer;
  MakeDemoCatalogue();
  std::vector<DescribedTable> described = DemoDescription();
  for (DescribedTable& t : described) {
    for (DescribedField& f : t.fields) {
      if (f.name == "Title") f.size = "12";
      if (f.name == "Type") f.size = "2";
    }
    if (t.name == "books.DB") t.fields.push_back({"Pages", "SmallInt", ""});
  }
  described.push_back({"SHELVES.DB",
                       "Shelves",
                       {{"Room", "SmallInt", "", true}, {"Name", "String", "20"}},
                       {"BYNAME=Name"}});
  WriteFile("bookdb.ini", Description(described));
  schema_ = pdx::test::FreshSchemaName();
  pgsql::Connection::Open(pdx::test::TestServerAlias("public"))
      ->Exec("CREATE SCHEMA \"" + schema_ + "\"");
  const std::string back = dir_ + "/back";
  fs::create_directory(back);
  {
    std::ofstream conf(dir_ + "/pdx.conf", std::ios::app);
    conf << "\n" << pdx::test::TestServerAliasConfig("Server", schema_) << "\n";
  }
  RunResult r = Pdx({"copy", dir_, ":Server"});
  ASSERT_EQ(r.status, 0) << r.err;

  for (const char* command : {"check", "fill"}) {
    r = Bookdb({command});
    ASSERT_EQ(r.status, 0) << command << ": " << r.err;
  }
  const std::string on_server = dir_ + "/server.conf";
  std::ofstream(on_server) << pdx::test::TestServerAliasConfig("BooksDB", schema_) << "\n";
  for (const char* command : {"check", "fill"}) {
    r = RunProgram(BOOKDB_PATH, {command}, dir_, "", {{"PDX_CONFIG", on_server}});
    ASSERT_EQ(r.status, 0) << command << ": " << r.err;
  }

  r = Pdx({"copy", ":Server", back});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string contents = Contents(back, {"SHELVES.DB"});
  EXPECT_EQ(contents, Contents(dir_, {"SHELVES.DB"}));
  EXPECT_NE(contents.find("Pages"), std::string::npos) << contents;
}

}  // namespace
}  // namespace cli_test
