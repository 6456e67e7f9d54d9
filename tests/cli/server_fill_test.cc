// bookdb fill on a catalogue kept on a PostgreSQL server: the demo
// catalogue copied to the server with pdx copy, filled there through an
// alias BooksDB of TYPE=POSTGRESQL, copied back, holds what the same fill
// writes in the Paradox tables.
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
  std::string Contents(const std::string& dir) {
    std::string all;
    for (const char* t : kTables) {
      const RunResult r = Pdx({"dump", dir, t});
      EXPECT_EQ(r.status, 0) << r.err;
      all += std::string(t) + "\n" + r.out;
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

}  // namespace
}  // namespace cli_test
