// pdx run as a process: help and version on standard output, usage errors
// with exit status 2, errors with status 1 and one line on standard error.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cli/cli_util.h"
#include "tests/support/temp_dir.h"

namespace cli_test {
namespace {

TEST_F(CliTest, PdxFollowsTheCommandLineConventions) {
  MakeDemoCatalogue();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // found in standard output
    std::string err;  // found in standard error; empty: standard error is empty
  } cases[] = {
      {{"--help"}, 0, "usage: pdx", ""},
      {{"-h"}, 0, "pdx info DIR TABLE", ""},
      {{"info", "--help"}, 0, "usage: pdx", ""},
      {{"--version"}, 0, "pdx " BOOKDB_VERSION "\n", ""},
      {{}, 2, "", "pdx: no command given"},
      {{"bogus"}, 2, "", "pdx: unknown command bogus"},
      {{"info", "."}, 2, "", "pdx: wrong number of arguments for info"},
      {{"info", "--bogus", ".", "books.DB"}, 2, "", "pdx: unknown option --bogus"},
      {{"info", ".", "nothere.DB"}, 1, "", "table does not exist"},
      {{"info", ":Nowhere", "books.DB"}, 1, "", "alias Nowhere"},
      {{"sql", ".", "CREATE TABLE x (a CHAR(5)"}, 1, "", "pdx: "},
      {{"info", ".", "books.DB"}, 0, "Fields:", ""},
      {{"info", ":BooksDB", "authors.DB"}, 0, "ShortName", ""},
      {{"check", "."}, 0, "books.DB: ok", ""},
      // Paths as the file system spells them; a long one shortened, its size said.
      {{"info", "Müller", "NOPE"}, 1, "", "pdx: Müller/NOPE.DB: table does not exist\n"},
      {{"info", "M\xFCller", "NOPE"}, 1, "", "pdx: M\\xFCller/NOPE.DB: table does not exist\n"},
      {{"info", std::string(300, 'd'), "NOPE"},
       1,
       "",
       "pdx: " + std::string(80, 'd') + "..." + std::string(72, 'd') +
           "/NOPE.DB (308 bytes): table does not exist\n"},
  };
  for (const Case& c : cases) {
    const std::string what =
        c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size());
    const RunResult r = Pdx(c.args);
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ": " << r.out;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
      EXPECT_EQ(r.err.rfind("pdx: ", 0), 0u) << what << ": " << r.err;
    }
    if (c.status == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// An alias set up with pdx alias is found by every program, from any
// directory; a relative PATH written by hand is taken from the
// configuration file's directory.
TEST_F(CliTest, AliasesAreAddedListedShownAndRemoved) {
  ASSERT_EQ(RunProgram(CATGEN_PATH, {"made/here", "--demo"}, dir_).status, 0);
  WriteFile("pdx.conf", "; by hand\n[Relative]\nPATH=made/here\n");
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } steps[] = {
      {{"alias", "add", "BooksDB", "made/here/"}, 0, "", ""},
      {{"alias", "add", "booksdb", "."},
       1,
       "",
       "pdx: alias booksdb: already defined in " + dir_ +
           "/pdx.conf (to change it, run \"pdx alias remove booksdb\" first)\n"},
      {{"alias", "add", "Gone", "nowhere"}, 1, "", "pdx: nowhere: no such directory\n"},
      {{"alias"}, 0, "Relative\t" + dir_ + "/made/here\nBooksDB\t" + dir_ + "/made/here\n", ""},
      {{"alias", "show", "BOOKSDB"}, 0, "[BooksDB]\nPATH=" + dir_ + "/made/here\n", ""},
      {{"info", ":BooksDB", "books"}, 0, "Table: books.DB\n", ""},
      {{"info", ":Relative", "books"}, 0, "Table: books.DB\n", ""},
      {{"alias", "remove", "booksdb"}, 0, "", ""},
      {{"alias", "list"}, 0, "Relative\t" + dir_ + "/made/here\n", ""},
      {{"alias", "remove", "booksdb"},
       1,
       "",
       "pdx: alias booksdb: not defined in " + dir_ + "/pdx.conf\n"},
      {{"alias", "add", "[x]", "."}, 2, "", "pdx: bad alias name '[x]'\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args.back());
    const RunResult r = Pdx(s.args);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out.substr(0, s.out.size()), s.out);
    EXPECT_EQ(r.err.substr(0, s.err.size()), s.err);
  }
  // The hand-written lines kept (with the blank line before the next section).
  EXPECT_EQ(pdx::test::ReadBytes(dir_ + "/pdx.conf"), "; by hand\n[Relative]\nPATH=made/here\n\n");
  // catgen made its directory and wrote an absolute PATH.
  EXPECT_EQ(pdx::test::ReadBytes(dir_ + "/made/here/pdx.conf"),
            "[BooksDB]\nTYPE=STANDARD\nPATH=" + dir_ + "/made/here\n");
  // From another directory the hand-written alias means the same tables.
  const RunResult elsewhere = RunProgram(PDX_PATH, {"info", ":Relative", "authors"}, dir_ + "/made",
                                         "", {{"PDX_CONFIG", dir_ + "/pdx.conf"}});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
}

}  // namespace
}  // namespace cli_test
