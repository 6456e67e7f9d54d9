// The connection: how it fails, names that stay names, values that stay
// values, transactions and COPY.
#include "platform/pgsql/connection.h"

#include <gtest/gtest.h>

#include "platform/text/cp1251.h"
#include "tests/pgsql/pg_fixture.h"
#include "tests/support/temp_dir.h"

namespace pgsql {
namespace {

using text::Cp1251ToUtf8;

// What Open raises for `alias`, as UTF-8, and that it is a connect error.
std::string ConnectError(const pdx::PostgresqlAlias& alias) {
  try {
    Connection::Open(alias);
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kConnect);
    return Cp1251ToUtf8(e.what());
  }
  ADD_FAILURE() << "connected";
  return "";
}

TEST(ConnectionOpenTest, UnreachableServerOrUnknownUserIsAConnectError) {
  ASSERT_TRUE(pdx::test::HasTestServer()) << pdx::test::kNoServer;
  pdx::test::TempDir empty;
  pdx::PostgresqlAlias down = pdx::test::TestServerAlias("public");
  down.host = empty.path();  // no server listens there
  EXPECT_EQ(
      ConnectError(down).rfind("PostgreSQL alias TestServer: connection to server on socket \"" +
                                   empty.path() + "/.s.PGSQL.",
                               0),
      0u)
      << ConnectError(down);
  pdx::PostgresqlAlias stranger = pdx::test::TestServerAlias("public");
  stranger.user = "nobody_here";
  EXPECT_NE(ConnectError(stranger).find("role \"nobody_here\" does not exist"), std::string::npos)
      << ConnectError(stranger);
  pdx::PostgresqlAlias nodb = pdx::test::TestServerAlias("public");
  nodb.dbname = "Книги нет";
  EXPECT_NE(ConnectError(nodb).find("database \"Книги нет\" does not exist"), std::string::npos)
      << ConnectError(nodb);
}

using ConnectionTest = ServerTest;

// Each name makes a table of exactly that name, found again by a query that
// takes the name as a parameter; none is read as SQL.
TEST_F(ConnectionTest, HostileNamesStayNames) {
  const std::string names[] = {
      "plain",
      "UPPER",
      "with space",
      "quote\"inside",
      "\"",
      "x\"; DROP TABLE plain; --",
      "semi;colon",
      "Книги",
      "back\\slash",
      "dot.ted",
      std::string(63, 'n'),  // the longest the server keeps
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    db_->Exec("CREATE TABLE " + db_->QualifiedName(name) + " (" + db_->QuoteIdentifier(name) +
              " integer)");
    Result r = db_->Exec(
        "SELECT column_name FROM information_schema.columns WHERE table_schema = $1 AND "
        "table_name = $2",
        {schema_, name});
    ASSERT_EQ(r.rows(), 1);
    EXPECT_EQ(r.text(0, 0), name);
  }
  Result all = db_->Exec("SELECT count(*) FROM information_schema.tables WHERE table_schema = $1",
                         {schema_});
  EXPECT_EQ(all.text(0, 0), std::to_string(std::size(names)));
}

TEST_F(ConnectionTest, NamesTheServerWouldChangeAreRefused) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"", "PostgreSQL alias TestServer: an empty name"},
      {std::string(64, 'n'), "PostgreSQL alias TestServer: the name " + std::string(64, 'n') +
                                 " is longer than the server keeps (64 bytes, at most 63)"},
      {std::string("a\0b", 3), "PostgreSQL alias TestServer: a name holds a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      db_->QuoteIdentifier(c.name);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::kInvalid);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(ConnectionTest, ValuesGoAsParametersAndComeBackUnchanged) {
  db_->Exec("CREATE TABLE t (v text)");
  const Param values[] = {std::string("it's"),
                          std::string("'); DROP TABLE t; --"),
                          std::string("Съешь ещё"),
                          std::string(""),
                          std::nullopt,
                          std::string("a\tb\nc\\d")};
  for (const Param& v : values) db_->Exec("INSERT INTO t VALUES ($1)", {v});
  Result r = db_->Exec("SELECT v FROM t");
  ASSERT_EQ(r.rows(), static_cast<int>(std::size(values)));
  for (int k = 0; k < r.rows(); ++k) EXPECT_EQ(r.at(k, 0), values[k]);
}

TEST_F(ConnectionTest, ServerErrorsCarryItsMessageAndCode) {
  struct Case {
    std::string sql;
    std::string sqlstate;
    std::string message;
  };
  const Case cases[] = {
      {"SELECT * FROM nowhere", "42P01", "relation \"nowhere\" does not exist"},
      {"SELEKT 1", "42601", "syntax error at or near \"SELEKT\""},
      {"SELECT 1/0", "22012", "division by zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      db_->Exec(c.sql);
      ADD_FAILURE() << "ran";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::kServer);
      EXPECT_EQ(e.sqlstate(), c.sqlstate);
      EXPECT_EQ(std::string(e.what()), "PostgreSQL alias TestServer: " + c.message);
    }
  }
  // The connection is usable after each.
  EXPECT_EQ(db_->Exec("SELECT 2").text(0, 0), "2");
}

TEST_F(ConnectionTest, RollbackLeavesNothing) {
  db_->Exec("CREATE TABLE t (v integer)");
  db_->Begin();
  db_->Exec("INSERT INTO t VALUES (1)");
  db_->Rollback();
  EXPECT_EQ(db_->Exec("SELECT count(*) FROM t").text(0, 0), "0");
}

// A batch longer than a round trip's share lands whole; one with a refused
// statement anywhere (in the first share or a later one) lands not at all,
// raises the server's error, and leaves the connection usable.
TEST_F(ConnectionTest, BatchIsAllOrNothing) {
  db_->Exec("CREATE TABLE t (v integer PRIMARY KEY)");
  const int n = static_cast<int>(Connection::kBatchChunk) * 2 + 7;
  auto inserts = [](int from, int count) {
    std::vector<Connection::Statement> batch;
    for (int k = from; k < from + count; ++k) {
      batch.push_back({"INSERT INTO t VALUES ($1)", {std::to_string(k)}});
    }
    return batch;
  };
  db_->ExecBatch(inserts(0, n));
  EXPECT_EQ(db_->Exec("SELECT count(*) FROM t").text(0, 0), std::to_string(n));
  for (int taken : {1, n - 1}) {
    SCOPED_TRACE(taken);
    std::vector<Connection::Statement> batch = inserts(n, n);
    batch.insert(batch.begin() + taken, {"INSERT INTO t VALUES ($1)", {std::string("5")}});
    try {
      db_->ExecBatch(batch);
      ADD_FAILURE() << "the batch was taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.sqlstate(), "23505");
    }
    EXPECT_EQ(db_->Exec("SELECT count(*) FROM t").text(0, 0), std::to_string(n));
  }
  db_->ExecBatch({});
  EXPECT_EQ(db_->Exec("SELECT 2").text(0, 0), "2");
}

// Rows of every awkward text go in by COPY and come out by COPY as they
// went; a refused row, or a COPY abandoned, leaves the table empty.
TEST_F(ConnectionTest, CopyInAndOut) {
  db_->Exec("CREATE TABLE t (n integer, v text)");
  const Param values[] = {std::string("tab\there"), std::string("line\nbreak\r"),
                          std::string("back\\slash \\N"), std::nullopt, std::string("Ёлка")};
  std::string data;
  for (size_t k = 0; k < std::size(values); ++k) {
    AppendCopyField(&data, std::to_string(k));
    data += '\t';
    AppendCopyField(&data, values[k]);
    data += '\n';
  }
  db_->CopyIn("COPY t FROM STDIN");
  db_->CopyData(data.substr(0, 7));  // any cut of the stream
  db_->CopyData(data.substr(7));
  db_->EndCopy();
  Result r = db_->Exec("SELECT v FROM t ORDER BY n");
  ASSERT_EQ(r.rows(), static_cast<int>(std::size(values)));
  for (int k = 0; k < r.rows(); ++k) EXPECT_EQ(r.at(k, 0), values[k]);

  db_->CopyOut("COPY t TO STDOUT");
  std::string out, row;
  while (db_->ReadCopy(&row)) out += row;
  EXPECT_EQ(out, data);

  db_->Exec("CREATE TABLE u (n integer)");
  db_->CopyIn("COPY u FROM STDIN");
  db_->CopyData("1\nnot a number\n");
  try {
    db_->EndCopy();
    ADD_FAILURE() << "copied";
  } catch (const Error& e) {
    EXPECT_EQ(e.sqlstate(), "22P02");
    EXPECT_NE(std::string(e.what()).find("invalid input syntax for type integer"),
              std::string::npos);
  }
  db_->CopyIn("COPY u FROM STDIN");
  db_->CopyData("1\n2\n");
  db_->AbortCopy("given up");
  EXPECT_EQ(db_->Exec("SELECT count(*) FROM u").text(0, 0), "0");
}

// The alias's schema comes first: unqualified names are its tables.
TEST_F(ConnectionTest, SchemaOfTheAliasIsSearchedFirst) {
  db_->Exec("CREATE TABLE t (v integer)");
  EXPECT_EQ(db_->Exec("SELECT current_schema()").text(0, 0), schema_);
  EXPECT_EQ(db_->Exec("SELECT to_regclass('t')::text").text(0, 0), "t");
}

}  // namespace
}  // namespace pgsql
