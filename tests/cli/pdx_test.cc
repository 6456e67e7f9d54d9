// pdx run as a process: help and version on standard output, usage errors
// with exit status 2, errors with status 1 and one line on standard error.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cli/cli_util.h"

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

}  // namespace
}  // namespace cli_test
