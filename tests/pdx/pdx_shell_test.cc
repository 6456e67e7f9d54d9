// The engine shell's messages and what a refused command leaves behind:
// each case runs build/pdx in a fresh directory and compares its exit
// status, its standard error and the table's dump afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using pdx::test::RunResult;

class PdxShellTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "pdx_shell_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs pdx in the test's directory with `args` and `input` on its
  // standard input.
  RunResult Pdx(const std::vector<std::string>& args, const std::string& input = "") {
    return pdx::test::RunProgram(PDX_PATH, args, dir_, input);
  }
  void Sql(const std::string& statement) {
    RunResult r = Pdx({"sql", dir_, statement});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string dir_;
};

TEST_F(PdxShellTest, PrimaryKeyOnABlobFieldIsRefused) {
  const char* statements[] = {
      "CREATE TABLE T (Notes BLOB(0,0), ID INTEGER, PRIMARY KEY (Notes))",
      "CREATE TABLE T (ID INTEGER, Pic BLOB(0,5), PRIMARY KEY (ID, Pic))",
  };
  const char* fields[] = {"Notes", "Pic"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(statements[k]);
    RunResult r = Pdx({"sql", dir_, statements[k]});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdx: " + dir_ + "/T.DB: field \"" + fields[k] +
                         "\" is a BLOB field and cannot be in the primary key\n");
    EXPECT_TRUE(fs::is_empty(dir_));
  }
  // The same table keyed on its integer is made.
  Sql("CREATE TABLE T (ID INTEGER, Notes BLOB(0,0), PRIMARY KEY (ID))");
}

// A load is one batch: a bad line, or a record the table refuses, adds
// nothing and names its line; --keep-going passes over such lines, names
// each and counts them.  A byte-order mark before the header is no part of
// the first column's name.
TEST_F(PdxShellTest, LoadIsAllOrNothingUnlessToldToKeepGoing) {
  struct Case {
    const char* name;
    bool keep_going;
    std::string csv;
    int status;
    std::string err;
    std::string dump;  // the table afterwards
  };
  const std::string header = "ID,Name\n";
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"all good", false, header + "1,a\n2,b\n", 0, "", header + "1,a\n2,b\n"},
      {"byte-order mark", false, "\xEF\xBB\xBF" + header + "1,a\n", 0, "", header + "1,a\n"},
      {"bad value on line 3", false, header + "1,a\nx,b\n3,c\n", 1,
       "pdx: line 3: field ID: 'x' is not a valid Long value; nothing loaded\n", header},
      {"too few values on line 4", false, header + "1,a\n2,b\n3\n", 1,
       "pdx: line 4: 1 values for 2 columns; nothing loaded\n", header},
      {"NUL inside a value on line 2", false, header + "1,a" + nul + "b\n2,c\n", 1,
       "pdx: line 2: the value of Name holds a NUL character; nothing loaded\n", header},
      {"NUL in a quoted value after a line break", false,
       header + "1,\"a\nb\"\n2,\"c" + nul + "\"\n", 1,
       "pdx: line 4: the value of Name holds a NUL character; nothing loaded\n", header},
      {"unterminated quote", false, header + "1,a\n2,\"b\n", 1,
       "pdx: line 3: unterminated quoted field in CSV input; nothing loaded\n", header},
      {"key already loaded, on the last line", false, header + "1,a\n2,b\n3,c\n1,d\n", 1,
       "pdx: line 5: T.DB: key violation; nothing loaded\n", header},
      {"keep going past a bad value and a key already loaded", true,
       header + "1,a\nx,b\n2,c\n1,d\n3,e\n", 0,
       "pdx: line 3 skipped: field ID: 'x' is not a valid Long value\n"
       "pdx: line 5 skipped: T.DB: key violation\n"
       "pdx: 3 of 5 records loaded; skipped: 1 not read as a record, 1 with a key already in "
       "the table\n",
       header + "1,a\n2,c\n3,e\n"},
      {"keep going with nothing to skip", true, header + "1,a\n", 0, "", header + "1,a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("CREATE TABLE T (ID INTEGER, Name CHAR(10), PRIMARY KEY (ID))");
    std::vector<std::string> args = {"load", dir_, "T"};
    if (c.keep_going) args.push_back("--keep-going");
    RunResult r = Pdx(args, c.csv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Pdx({"dump", dir_, "T"}).out, c.dump);
    EXPECT_EQ(Pdx({"check", dir_, "T"}).status, 0);
    Sql("DROP TABLE T");
  }
}

// A load refused at its last line leaves a table with BLOBs and an index
// exactly as it was, files and all, also when the batch had written its
// BLOBs to the .MB before the refusal.
TEST_F(PdxShellTest, ALoadRefusedAtItsLastLineLeavesTheFilesAsTheyWere) {
  Sql("CREATE TABLE T (ID INTEGER, Notes BLOB(0,0), PRIMARY KEY (ID))");
  Sql("CREATE INDEX BYNOTES ON T (ID)");
  ASSERT_EQ(Pdx({"load", dir_, "T"}, "ID,Notes\n1,first\n").status, 0);
  const auto before = pdx::test::FilesOf(dir_);
  std::string csv = "ID,Notes\n";
  // 10 MB of BLOBs: more than the .MB keeps in memory, so that the batch
  // writes some of them (journaled) before it meets the key on the last line.
  for (int i = 2; i <= 2500; ++i) csv += std::to_string(i) + "," + std::string(4000, 'n') + "\n";
  csv += "1,again\n";
  RunResult r = Pdx({"load", dir_, "T"}, csv);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdx: line 2501: T.DB: key violation; nothing loaded\n");
  EXPECT_EQ(pdx::test::FilesOf(dir_), before);
  EXPECT_EQ(Pdx({"check", dir_, "T"}).status, 0);
}

// A table without a code page whose language driver names a character set
// (HP Roman-8) is read in that set, not as code page 437.
TEST_F(PdxShellTest, DumpTakesTheCharacterSetFromTheLanguageDriver) {
  const fs::path table = fs::path(CORPUS_DIR) / "leonhad-paradoxdriver/db/ROMAN8.db";
  if (!fs::exists(table)) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
  fs::copy_file(table, fs::path(dir_) / "ROMAN8.db");
  RunResult info = Pdx({"info", dir_, "ROMAN8.db"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Code page: 0 (BLROM800)\n"), std::string::npos) << info.out;
  RunResult dump = Pdx({"dump", dir_, "ROMAN8.db"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, "A\n\u0160\u00bd\u0192\u00b6\n");
}

// pdx repair: a sound table is left alone; a damaged one is repaired (a
// dry run says what would be done and writes nothing); a header that cannot
// be read is an error; the report is in UTF-8 on standard output.
TEST_F(PdxShellTest, RepairReportsAndExitsAsTheShellDoes) {
  Sql("CREATE TABLE T (ID INTEGER, Name CHAR(20), PRIMARY KEY (ID))");
  std::string csv = "ID,Name\n";
  for (int i = 1; i <= 300; ++i) csv += std::to_string(i) + ",Имя " + std::to_string(i) + "\n";
  ASSERT_EQ(Pdx({"load", dir_, "T"}, csv).status, 0);
  const std::string dump = Pdx({"dump", dir_, "T"}).out;
  const fs::path db = fs::path(dir_) / "T.DB";
  auto patch = [&](size_t at, const std::string& bytes) {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };

  RunResult sound = Pdx({"repair", dir_, "T"});
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.out, "T.DB: nothing to repair\n");
  EXPECT_EQ(sound.err, "");

  patch(0x0E, std::string(2, '\0'));  // the header's first-block pointer lost
  const auto damaged = pdx::test::FilesOf(dir_);
  RunResult dry = Pdx({"repair", "--dry-run", dir_, "T"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out.rfind("T.DB: damaged:\n", 0), 0u) << dry.out;
  EXPECT_NE(dry.out.find("Found: 300 records"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("\nDry run: nothing was written.\n"), std::string::npos) << dry.out;
  EXPECT_EQ(pdx::test::FilesOf(dir_), damaged);

  RunResult fixed = Pdx({"repair", dir_, "T"});
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_NE(fixed.out.find("Kept: 300 records in key order.\n"), std::string::npos) << fixed.out;
  EXPECT_NE(fixed.out.find("T.DB.damaged-1"), std::string::npos) << fixed.out;
  EXPECT_NE(fixed.out.find("\nRepaired: the check finds T.DB sound.\n"), std::string::npos)
      << fixed.out;
  EXPECT_EQ(Pdx({"check", dir_, "T"}).status, 0);
  EXPECT_EQ(Pdx({"dump", dir_, "T"}).out, dump);

  patch(4, std::string(1, static_cast<char>(195)));
  RunResult hopeless = Pdx({"repair", dir_, "T"});
  EXPECT_EQ(hopeless.status, 1);
  EXPECT_EQ(hopeless.out, "");
  EXPECT_EQ(hopeless.err,
            "pdx: " + dir_ + "/T.DB: unknown file type 195; the table cannot be repaired\n");

  EXPECT_EQ(Pdx({"repair", dir_}).status, 2);
  RunResult missing = Pdx({"repair", dir_, "NONE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "pdx: " + dir_ + "/NONE.DB: table does not exist\n");
}

// A table named in Cyrillic, in a directory named in Cyrillic, is one file
// for every command: create makes it, sql finds and changes it, info and
// dump read it, and messages show the path as the directory spells it.
TEST_F(PdxShellTest, CyrillicTableNamesAndPathsAreOneFileForEveryCommand) {
  const std::string dir = dir_ + "/каталог";
  fs::create_directory(dir);
  RunResult create = Pdx({"create", dir, "КНИГИ", "Код:I*", "Название:A20"});
  ASSERT_EQ(create.status, 0) << create.err;
  EXPECT_TRUE(fs::exists(fs::path(dir) / "КНИГИ.DB"));
  struct Step {
    const char* name;
    std::vector<std::string> args;
  };
  const Step steps[] = {
      {"insert by the name", {"sql", dir, "INSERT INTO КНИГИ VALUES (1, 'Война и мир')"}},
      {"insert in other case", {"sql", dir, "INSERT INTO \"книги.db\" VALUES (2, 'Анна')"}},
      {"index", {"sql", dir, "CREATE INDEX ПоНазванию ON КНИГИ (Название)"}},
      {"alter", {"sql", dir, "ALTER TABLE КНИГИ ADD Год SMALLINT"}},
      {"a second table", {"sql", dir, "CREATE TABLE \"Авторы\" (Имя CHAR(10))"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    RunResult r = Pdx(s.args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_TRUE(fs::exists(fs::path(dir) / "Авторы.DB"));
  RunResult dump = Pdx({"dump", dir, "книги"});
  EXPECT_EQ(dump.out, "Код,Название,Год\n1,Война и мир,\n2,Анна,\n") << dump.err;
  RunResult info = Pdx({"info", dir, "КНИГИ.DB"});
  EXPECT_NE(info.out.find("Table: КНИГИ.DB\n"), std::string::npos) << info.err;
  EXPECT_NE(info.out.find("\n  ПоНазванию (Название)"), std::string::npos) << info.out;
  RunResult check = Pdx({"check", dir});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("КНИГИ.DB: ok\n"), std::string::npos) << check.out;

  // Messages: the path and the names as they are.
  struct Refused {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Refused refused[] = {
      {"no such table by sql",
       {"sql", dir, "INSERT INTO ЖУРНАЛЫ VALUES (1)"},
       "no such table \"ЖУРНАЛЫ\""},
      {"no such table by dump",
       {"dump", dir, "ЖУРНАЛЫ"},
       dir + "/ЖУРНАЛЫ.DB: table does not exist"},
      {"a key twice",
       {"sql", dir, "INSERT INTO КНИГИ (Код, Название) VALUES (1, 'Снова')"},
       "КНИГИ.DB: key violation"},
      {"a table there", {"create", dir, "книги", "Код:I"}, dir + "/книги.DB: table already exists"},
      {"no such directory",
       {"dump", dir_ + "/архив", "КНИГИ"},
       dir_ + "/архив/КНИГИ.DB: table does not exist"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    RunResult got = Pdx(r.args);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pdx: " + r.err + "\n");
  }
}

// Table names follow one rule whichever command is given them: a name that
// no table can have is refused with the same message, and nothing is made.
TEST_F(PdxShellTest, InvalidTableNamesAreRefusedAlike) {
  struct Case {
    const char* name;
    std::string why;
  };
  const Case cases[] = {
      {".X", "nothing before its dot"},
      {"a.b", "only the extension .DB may follow a dot"},
      {"T.PX", "only the extension .DB may follow a dot"},
      {"__rs_T", "names beginning with __rs_ are kept for the engine's temporary files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err =
        "pdx: invalid table name \"" + std::string(c.name) + "\": " + c.why + "\n";
    RunResult create = Pdx({"create", dir_, c.name, "ID:I"});
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.err, err);
    RunResult sql = Pdx({"sql", dir_, "CREATE TABLE \"" + std::string(c.name) + "\" (ID INTEGER)"});
    EXPECT_EQ(sql.status, 1);
    EXPECT_EQ(sql.err, err);
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

// A name the statement gives in characters code page 1251 lacks can still
// name a file; a column cannot (the table keeps its names in the code page),
// and the message shows the name as it was given.
TEST_F(PdxShellTest, SqlKeepsTableNamesOutsideTheCodePage) {
  Sql("CREATE TABLE \"書籍\" (ID INTEGER)");
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "書籍.DB"));
  Sql("INSERT INTO \"書籍\" VALUES (7)");
  EXPECT_EQ(Pdx({"dump", dir_, "書籍"}).out, "ID\n7\n");
  RunResult r = Pdx({"sql", dir_, "CREATE TABLE T (\"書\" INTEGER)"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdx: column name \"書\" holds characters code page 1251 lacks\n");
}

// Queries print as dump does, or lined up; changes are counted on standard
// error; a script runs its statements in turn, each reported, and stops at
// the first that fails, naming it.
TEST_F(PdxShellTest, SqlQueriesChangesAndScripts) {
  Sql("CREATE TABLE КНИГИ (Номер INTEGER, Название CHAR(20), Цена NUMERIC(8,2), "
      "PRIMARY KEY (Номер))");
  Sql("INSERT INTO КНИГИ VALUES (1, 'Ёлка', 1.5)");
  Sql("INSERT INTO КНИГИ VALUES (2, 'Ель, \"большая\"', NULL)");
  Sql("INSERT INTO КНИГИ VALUES (3, 'Жук', 3)");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"csv",
       {"sql", dir_, "SELECT Номер, Название AS Книга, Цена FROM КНИГИ ORDER BY Название"},
       "",
       0,
       "Номер,Книга,Цена\n2,\"Ель, \"\"большая\"\"\",\n1,Ёлка,1.50\n3,Жук,3.00\n",
       ""},
      {"table and parameter",
       {"sql", "--format", "table", dir_, "SELECT * FROM КНИГИ WHERE Номер >= :n", "--param",
        "n=2"},
       "",
       0,
       "Номер | Название       | Цена\n------+----------------+-----\n"
       "2     | Ель, \"большая\" | NULL\n3     | Жук            | 3.00\n",
       ""},
      {"explain",
       {"sql", dir_, "EXPLAIN SELECT * FROM КНИГИ WHERE Номер = 2"},
       "",
       0,
       "plan\nSEARCH КНИГИ USING PRIMARY KEY (Номер=?)\n",
       ""},
      {"script",
       {"sql", dir_, "-"},
       "UPDATE КНИГИ SET Цена = Цена * 2 WHERE Цена IS NOT NULL;\n"
       "SELECT SUM(Цена) FROM КНИГИ;\nDELETE FROM КНИГИ WHERE Название LIKE 'Е%';\n"
       "SELECT COUNT(*) FROM КНИГИ;",
       0,
       "SUM(Цена)\n9\nCOUNT(*)\n2\n",
       "pdx: statement 1: 2 records changed\npdx: statement 3: 1 record changed\n"},
      {"script stops at the first failure",
       {"sql", dir_, "-"},
       "DELETE FROM КНИГИ WHERE Номер = 3;\nUPDATE КНИГИ SET Номер = 'x';\nDELETE FROM КНИГИ",
       1,
       "",
       "pdx: statement 1: 1 record changed\n"
       "pdx: statement 2: record Номер = 1: 'x' does not fit column \"Номер\" (Long); "
       "nothing was changed\n"},
      {"missing parameter",
       {"sql", dir_, "SELECT * FROM КНИГИ WHERE Номер = :n"},
       "",
       1,
       "",
       "pdx: no value for parameter :n\n"},
      {"bad --param", {"sql", dir_, "SELECT 1 FROM КНИГИ", "--param", "=1"}, "", 2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Pdx(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.status != 2) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_EQ(Pdx({"dump", dir_, "КНИГИ"}).out, "Номер,Название,Цена\n1,Ёлка,3.00\n");
}

}  // namespace
