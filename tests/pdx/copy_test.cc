// pdx copy run as its users run it, between directories of Paradox tables,
// the test run's PostgreSQL server and SQLite files: round trips that give
// the same dump, names that stay names, and refusals that change nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/filename.h"
#include "platform/engine/table.h"
#include "platform/engine/value_text.h"
#include "platform/pgsql/connection.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"
#include "tests/support/pg_server.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pdx::test::AllTypeFields;
using pdx::test::AllTypeRecord;

using pdx::test::RunProgram;
using pdx::test::RunResult;

class CopyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pdx::test::HasTestServer()) << pdx::test::kNoServer;
    schema_ = pdx::test::FreshSchemaName();
    admin_ = pgsql::Connection::Open(pdx::test::TestServerAlias("public"));
    admin_->Exec("CREATE SCHEMA " + admin_->QuoteIdentifier(schema_));
    db_ = pgsql::Connection::Open(pdx::test::TestServerAlias(schema_));
    std::ofstream(tmp_.File("pdx.conf"))
        << pdx::test::TestServerAliasConfig("Server", schema_)  //
        << "[Down]\nTYPE=POSTGRESQL\nHOST=" << tmp_.File("nowhere") << "\n";
    setenv("PDX_CONFIG", tmp_.File("pdx.conf").c_str(), 1);
  }
  void TearDown() override {
    db_.reset();
    if (admin_) admin_->Exec("DROP SCHEMA " + admin_->QuoteIdentifier(schema_) + " CASCADE");
  }

  // A directory under the test's own, made when missing.
  std::string Dir(const std::string& name) {
    fs::create_directories(tmp_.File(name));
    return tmp_.File(name);
  }

  // pdx run in the test's directory, where its pdx.conf is.
  RunResult Pdx(const std::vector<std::string>& args) {
    return RunProgram(PDX_PATH, args, tmp_.path());
  }
  // catgen's demo catalogue in `dir`.
  void MakeDemo(const std::string& dir) {
    const RunResult r = RunProgram(CATGEN_PATH, {dir, "--demo"}, tmp_.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Ok(const std::vector<std::string>& args) {
    RunResult r = Pdx(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // What `pdx info` says of the table's fields, key and indexes.
  std::string Layout(const std::string& dir, const std::string& table) {
    std::string info = Ok({"info", dir, table});
    return info.substr(info.find("Fields:"));
  }

  // The table of every field type, `n` records of every kind of value.
  void MakeAllTypes(const std::string& dir, const std::string& name, int n) {
    pdx::Table::Create(dir, name, AllTypeFields(), 0);
    auto t = pdx::Table::Open(dir, name, true);
    for (int k = 0; k < n; ++k) t->Append(AllTypeRecord(k));
    t->Close();
  }

  pdx::test::TempDir tmp_;
  std::string schema_;
  std::unique_ptr<pgsql::Connection> admin_, db_;
};

// Paradox -> PostgreSQL -> Paradox: every table of the demo catalogue and a
// table of every field type come back with the same fields, key, indexes and
// records.
TEST_F(CopyTest, RoundTripThroughTheServerGivesTheSameTables) {
  const std::string src = Dir("src"), back = Dir("back");
  MakeDemo(src);
  MakeAllTypes(src, "ALLTYPES.DB", 40);
  Ok({"copy", src, ":Server"});
  Ok({"copy", ":Server", back});
  const std::vector<std::string> tables = pdx::ListTables(pdx::Env::Default(), src);
  ASSERT_GE(tables.size(), 4u);
  for (const std::string& t : tables) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Ok({"dump", back, t}), Ok({"dump", src, t}));
    EXPECT_EQ(Layout(back, t), Layout(src, t));
  }
  // The server holds them under their names without extension, with the
  // server's own types.
  EXPECT_EQ(db_->Exec("SELECT count(*) FROM \"ALLTYPES\"").text(0, 0), "40");
  EXPECT_EQ(db_->Exec("SELECT data_type FROM information_schema.columns WHERE table_schema = $1 "
                      "AND table_name = 'ALLTYPES' AND column_name = 'Stamp'",
                      {schema_})
                .text(0, 0),
            "timestamp without time zone");
}

// Paradox -> SQLite: libsqlite3 reads every value as the table holds it,
// and a copy back gives the same tables.
TEST_F(CopyTest, SqliteFileHoldsTheSameValuesAndComesBack) {
  const std::string src = Dir("src"), file = tmp_.File("books.sqlite");
  MakeAllTypes(src, "ALLTYPES.DB", 24);
  Ok({"copy", src, "sqlite:" + file, "alltypes.db"});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM ALLTYPES ORDER BY rowid", -1, &s, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  const std::vector<pdx::FieldDef> fields = AllTypeFields();
  auto t = pdx::Table::Open(src, "ALLTYPES.DB", false);
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const pdx::Record r = t->Read(id);
    for (size_t k = 0; k < fields.size(); ++k) {
      const pdx::FieldDef& f = fields[k];
      SCOPED_TRACE(f.name + " " + pdx::FormatValue(f, r[k]));
      const int c = static_cast<int>(k);
      if (r[k].null) {
        EXPECT_EQ(sqlite3_column_type(s, c), SQLITE_NULL);
        continue;
      }
      const int type = sqlite3_column_type(s, c);  // before a conversion below changes it
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
      const std::string got(text, static_cast<size_t>(sqlite3_column_bytes(s, c)));
      switch (f.type) {
        case pdx::FieldType::kShort:
        case pdx::FieldType::kLong:
        case pdx::FieldType::kAutoInc:
        case pdx::FieldType::kLogical: EXPECT_EQ(sqlite3_column_int64(s, c), r[k].i); break;
        case pdx::FieldType::kMoney:
        case pdx::FieldType::kNumber: EXPECT_EQ(sqlite3_column_double(s, c), r[k].d); break;
        case pdx::FieldType::kAlpha:
        case pdx::FieldType::kMemo:
        case pdx::FieldType::kFmtMemo: EXPECT_EQ(got, text::Cp1251ToUtf8(r[k].s)); break;
        case pdx::FieldType::kDate:
        case pdx::FieldType::kTime:
        case pdx::FieldType::kTimestamp:
        case pdx::FieldType::kBcd: EXPECT_EQ(got, pdx::FormatValue(f, r[k])); break;
        default: EXPECT_EQ(type, SQLITE_BLOB); EXPECT_EQ(got, r[k].s);
      }
    }
  }
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
  sqlite3_close(db);

  const std::string back = Dir("back");
  MakeDemo(src);
  Ok({"copy", src, "sqlite:" + file, "books", "authors", "cr_authors"});
  Ok({"copy", "sqlite:" + file, back});
  for (const std::string& name : pdx::ListTables(pdx::Env::Default(), src)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Ok({"dump", back, name}), Ok({"dump", src, name}));
    EXPECT_EQ(Layout(back, name), Layout(src, name));
  }
}

// Names with quotes, spaces and Cyrillic letters are the tables' and
// fields' names on the server and in SQLite, and come back as they were.
TEST_F(CopyTest, HostileNamesStayNames) {
  const std::string src = Dir("src"), back = Dir("back"), file = tmp_.File("n.sqlite");
  const std::string name = "it's \"q\"; DROP TABLE x --";
  pdx::Table::Create(src, name + ".DB",
                     {pdx::test::Field("key \"k\"", pdx::FieldType::kLong, 4),
                      pdx::test::Field(text::A("Имя's"), pdx::FieldType::kAlpha, 20)},
                     1);
  auto t = pdx::Table::Open(src, name + ".DB", true);
  t->Append({pdx::Value::Int(1), pdx::Value::Str(text::A("Пушкин"))});
  t->Close();
  Ok({"copy", src, ":Server"});
  Ok({"copy", src, "sqlite:" + file});
  Ok({"copy", ":Server", back});
  EXPECT_EQ(db_->Exec("SELECT table_name FROM information_schema.tables WHERE table_schema = $1",
                      {schema_})
                .text(0, 0),
            name);
  const std::string dump = Ok({"dump", src, name});
  EXPECT_NE(dump.find("\n1,Пушкин\n"), std::string::npos) << dump;
  EXPECT_EQ(Ok({"dump", back, name}), dump);
  EXPECT_EQ(Layout(back, name), Layout(src, name));
}

TEST_F(CopyTest, RefusalsChangeNothing) {
  const std::string src = Dir("src"), dest = Dir("dest");
  MakeAllTypes(src, "ALLTYPES.DB", 5);
  // A memo may hold a NUL character; a text on the server may not.
  pdx::Table::Create(src, "OLD.DB", {pdx::test::Field("Notes", pdx::FieldType::kMemo, 10)}, 0);
  auto old = pdx::Table::Open(src, "OLD.DB", true);
  old->Append({pdx::Value::Str("fine")});
  old->Append({pdx::Value::Str(std::string("a\0b", 3))});
  old->Close();
  Ok({"copy", src, ":Server", "ALLTYPES"});
  Ok({"copy", src, dest, "ALLTYPES"});
  db_->Exec("CREATE TABLE \"WIDE\" (\"Name\" text)");
  db_->Exec("INSERT INTO \"WIDE\" VALUES ('Пушкин'), ('中文')");
  const std::string dump = Ok({"dump", dest, "ALLTYPES"});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"onto a table on the server",
       {"copy", src, ":Server", "ALLTYPES"},
       "pdx: alias Server: table ALLTYPES exists (to overwrite it, add --replace)\n"},
      {"onto a Paradox table",
       {"copy", ":Server", dest, "ALLTYPES.DB"},
       "pdx: directory " + dest + ": table ALLTYPES exists (to overwrite it, add --replace)\n"},
      {"a table that is not there",
       {"copy", src, ":Server", "NOPE", "ALLTYPES"},
       "pdx: directory " + src + ": no table NOPE\n"},
      {"a server that is down",
       {"copy", src, ":Down"},
       "pdx: PostgreSQL alias Down: connection to server on socket \"" + tmp_.File("nowhere") +
           "/.s.PGSQL.5432\" failed: No such file or directory. Is the server running locally "
           "and accepting connections on that socket?\n"},
      {"a value the server cannot hold",
       {"copy", src, ":Server", "OLD"},
       "pdx: OLD, record 2: field Notes: the text holds a NUL character\n"},
      {"a text code page 1251 cannot hold",
       {"copy", ":Server", dest, "WIDE"},
       "pdx: WIDE, record 2: field Name: the text holds characters that code page 1251 does not "
       "have\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Pdx(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(db_->Exec("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM "
                        "information_schema.tables WHERE table_schema = $1",
                        {schema_})
                  .text(0, 0),
              "ALLTYPES,WIDE");
    EXPECT_EQ(pdx::ListTables(pdx::Env::Default(), dest), std::vector<std::string>{"ALLTYPES.DB"});
    EXPECT_EQ(Ok({"dump", dest, "ALLTYPES"}), dump);
  }
  // Asked to, it overwrites a table on the server; a table in a directory
  // it leaves alone, since the swap would be several renames.
  Ok({"copy", src, ":Server", "ALLTYPES", "--replace"});
  db_->Exec("DELETE FROM \"ALLTYPES\" WHERE \"Id\" > 2");
  RunResult refused = Pdx({"copy", ":Server", dest, "ALLTYPES", "--replace"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pdx: directory " + dest +
                             ": table ALLTYPES exists, and a table in a directory is not "
                             "overwritten by a copy; remove it first (pdx sql DIR \"DROP TABLE "
                             "ALLTYPES\"), then copy\n");
  EXPECT_EQ(Ok({"dump", dest, "ALLTYPES"}), dump);
  Ok({"sql", dest, "DROP TABLE ALLTYPES"});
  Ok({"copy", ":Server", dest, "ALLTYPES"});
  const std::string copied = Ok({"dump", dest, "ALLTYPES"});
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 3) << copied;
  EXPECT_EQ(pdx::ListTables(pdx::Env::Default(), dest), std::vector<std::string>{"ALLTYPES.DB"});
}

}  // namespace
