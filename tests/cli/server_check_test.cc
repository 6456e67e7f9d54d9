// bookdb check on a catalogue kept on a PostgreSQL server: a check stopped
// in the middle of a table's turn (killed, or asked to end) leaves the table
// as it was, and the next check does the turn whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "cli_util.h"
#include "platform/pgsql/connection.h"
#include "tests/support/pg_server.h"

namespace cli_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 200000;

std::string BigDescription(int title_width) {
  return Description(
      {{"BIG.DB",
        "Big",
        {{"ID", "Integer", "", true}, {"Title", "String", std::to_string(title_width)}},
        {}}});
}

class ServerCheckTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_TRUE(pdx::test::HasTestServer()) << pdx::test::kNoServer;
    schema_ = pdx::test::FreshSchemaName();
    db_ = pgsql::Connection::Open(pdx::test::TestServerAlias("public"));
    db_->Exec("CREATE SCHEMA \"" + schema_ + "\"");
    std::ofstream(dir_ + "/pdx.conf") << pdx::test::TestServerAliasConfig("BooksDB", schema_);
  }
  void TearDown() override {
    if (db_) db_->Exec("DROP SCHEMA \"" + schema_ + "\" CASCADE");
    CliTest::TearDown();
  }

  // The column type of Title, the rows and a digest of their values.
  std::string Table() {
    pgsql::Result r = db_->Exec(
        "SELECT format_type(a.atttypid, a.atttypmod) FROM pg_attribute a WHERE a.attrelid = "
        "$1::regclass AND a.attname = 'Title'",
        {"\"" + schema_ + "\".big"});
    pgsql::Result v = db_->Exec(
        "SELECT count(*), md5(string_agg(\"ID\" || ':' || \"Title\", ',' "
        "ORDER BY \"ID\")) FROM \"" +
        schema_ + "\".big");
    return r.text(0, 0) + " " + v.text(0, 0) + " " + v.text(0, 1);
  }

  // Whether a program other than the test holds the table locked for its
  // alteration: its turn is under way.
  bool TurnUnderWay() {
    return db_->Exec(
                  "SELECT 1 FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                  "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND "
                  "c.relname = 'big' AND l.mode = 'AccessExclusiveLock' AND l.granted",
                  {schema_})
               .rows() > 0;
  }

  std::string schema_;
  std::unique_ptr<pgsql::Connection> db_;
};

TEST_F(ServerCheckTest, CheckStoppedMidTurnLeavesTheTableAsItWas) {
  WriteFile("bookdb.ini", BigDescription(40));
  RunResult r = Bookdb({"check"});
  ASSERT_EQ(r.status, 0) << r.err;
  db_->Exec("INSERT INTO \"" + schema_ +
            "\".big SELECT g, 'Title number ' || g FROM generate_series(1, " +
            std::to_string(kRows) + ") g");
  const std::string before = Table();
  ASSERT_EQ(before.substr(0, 22), "character varying(40) ");
  WriteFile("bookdb.ini", BigDescription(60));

  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      EnterCatalogue(dir_);
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
      Exec(BOOKDB_PATH, {"check"});
    }
    // The signal comes once the turn holds the table; a check that ends
    // first fails the test (the table is too small for this machine).
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool under_way = false;
    int status = 0;
    while (!under_way && Clock::now() < deadline && waitpid(pid, &status, WNOHANG) == 0) {
      under_way = TurnUnderWay();
      if (!under_way) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (under_way) kill(pid, sig);
    ASSERT_TRUE(under_way) << "the check ended before its turn was seen";
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (sig == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    }
    // The server has let the killed program's transaction go once its
    // lock is gone.
    while (TurnUnderWay() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Table(), before);
  }

  r = Bookdb({"check"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = Table();
  EXPECT_EQ(after.substr(0, 22), "character varying(60) ");
  EXPECT_EQ(after.substr(22), before.substr(22));
}

}  // namespace
}  // namespace cli_test
