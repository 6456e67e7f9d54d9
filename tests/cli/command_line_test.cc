// bookdb's commands run as a process, without a display, on catalogues made
// by catgen: help and version, usage errors, the structure check, the fill,
// their errors, and a second program on a catalogue in use.

#include <gtest/gtest.h>

#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/cli/cli_util.h"

namespace cli_test {
namespace {

using text::A;

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"--help"}, "check"},
      {{"-h"}, "fill"},
      {{"--version"}, "bookdb " BOOKDB_VERSION},
      {{"check", "--help"}, "--description <FILE>"},
      {{"check", "-h"}, "--alias <NAME>"},
      {{"fill", "--help"}, "main-author"},
  };
  for (const Case& c : cases) {
    const RunResult r = Bookdb(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.args[0] << ": " << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliTest, UsageErrorsExitTwoAndTouchNothing) {
  MakeDemoCatalogue();
  const auto before = Snapshot(dir_);
  const std::vector<std::string> cases[] = {
      {"bogus"},
      {"--bogus"},
      {"check", "--bogus"},
      {"check", "extra"},
      {"check", "--description"},
      {"fill", "--alias", "BooksDB"},
      {"fill", "extra"},
  };
  for (const auto& args : cases) {
    const RunResult r = Bookdb(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_NE(r.err.find("bookdb: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Differences(before, Snapshot(dir_)), "");
}

// Without a command the window starts, and it needs a display: with none, or
// one that cannot be reached, the program says so in one line, with what to
// run instead, and exits 1 (it does not abort inside the window toolkit).
TEST_F(CliTest, TheWindowWithoutADisplaySaysWhatToRunInstead) {
  MakeDemoCatalogue();
  const auto before = Snapshot(dir_);
  const std::vector<std::pair<std::string, std::string>> cases[] = {
      {},                                                    // no display at all
      {{"DISPLAY", ":97"}, {"XAUTHORITY", "/nonexistent"}},  // a display nobody serves
  };
  for (const auto& env : cases) {
    SCOPED_TRACE(env.empty() ? "none" : env[0].second);
    const RunResult r = RunProgram(BOOKDB_PATH, {}, dir_, "", env);
    EXPECT_EQ(r.status, 1) << r.err;
    const size_t at = r.err.find("bookdb: the window needs a display");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; run a command instead (bookdb check, bookdb fill", at),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("xvfb-run -a bookdb\n", at), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n', at), r.err.size() - 1) << "one line, the last";
  }
  EXPECT_EQ(Differences(before, Snapshot(dir_)), "");
}

TEST_F(CliTest, CheckBringsTheTablesIntoLineAndSaysOk) {
  MakeDemoCatalogue();
  std::vector<DescribedTable> d = DemoDescription();
  d[0].fields[2].size = "60";  // books.MainAuthor: 50 -> 60
  d.push_back(
      {"series.DB", A("Серии"), {{"ID", "Integer", "", true}, {"Name", "String", "40"}}, {}});
  WriteFile("bookdb.ini", Description(d));
  const std::vector<std::string> titles = ReadTable(dir_, "books.DB").Texts("Title");

  const RunResult r = Bookdb({"check"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Not a terminal: one plain line per table, then the window's "Ok.".
  EXPECT_EQ(r.err, "1 of 4: Книги\n2 of 4: Авторы книг\n3 of 4: Авторы\n4 of 4: Серии\nOk.\n");
  EXPECT_EQ(r.out, "");

  const TableContents books = ReadTable(dir_, "books.DB");
  EXPECT_EQ(books.fields[books.Field("MainAuthor")].size, 60);
  EXPECT_EQ(books.Texts("Title"), titles);
  EXPECT_TRUE(Exists("series.DB"));
  for (const auto& [name, bytes] : Snapshot(dir_)) EXPECT_NE(name.rfind("TmpBase", 0), 0u) << name;
}

// On a terminal the progress is a bar redrawn in place (caption, n of m),
// taken off the line before the last message.
TEST_F(CliTest, OnATerminalProgressIsABar) {
  MakeDemoCatalogue();
  for (const char* command : {"check", "fill"}) {
    const RunResult r = RunOnTerminal(BOOKDB_PATH, {command}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string last = command == std::string("check") ? "Ok." : "bookdb: Вроде бы все.";
    // The terminal turns "\n" into "\r\n".
    const std::string bar_then_message = "] 3 of 3\r\x1b[K" + last;
    const std::string first = command == std::string("check")
                                  ? "\r\x1b[KКниги [########................] 1 of 3"
                                  : "\r\x1b[KВойна и мир [##......................] 1 of 10";
    EXPECT_EQ(r.err.rfind(first, 0), 0u) << command << ": " << r.err;
    EXPECT_NE(r.err.find("\r\x1b[K" + last), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" of 10\n"), std::string::npos) << "no plain lines: " << r.err;
    if (command == std::string("check")) {
      EXPECT_NE(r.err.find(bar_then_message), std::string::npos) << r.err;
    }
  }
  // Inside a table's turn the bar says what is being done: the values
  // carried over (n of m) and the key and indexes being built (those the
  // table does not have as described).
  std::vector<DescribedTable> d = DemoDescription();
  d[0].fields[1].size = "120";  // books.Title: 100 -> 120, its index with it
  d[0].fields[2].size = "60";   // books.MainAuthor: 50 -> 60
  d[2].fields[3].key = true;    // authors: key ID;ShortName
  WriteFile("bookdb.ini", Description(d));
  const RunResult r = RunOnTerminal(BOOKDB_PATH, {"check"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* shown :
       {"\r\x1b[KКниги: ALTER TABLE [", "\r\x1b[KКниги: values carried over 10 of 10 [",
        "\r\x1b[KКниги: index BYTITLE [", "\r\x1b[KАвторы: primary key ID;ShortName ["}) {
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown << "\n" << r.err;
  }
}

TEST_F(CliTest, CheckTakesTheDescriptionAndTheAliasGiven) {
  MakeDemoCatalogue();
  WriteFile("other.conf", "");
  std::vector<DescribedTable> d = DemoDescription();
  d.push_back({"extra.DB", A("Другое"), {{"ID", "Integer", "", true}}, {}});
  WriteFile("other.ini", Description(d));
  WriteFile("pdx.conf", "[Elsewhere]\nTYPE=STANDARD\nPATH=" + dir_ + "\n");
  const RunResult r = Bookdb({"check", "--description", "other.ini", "--alias", "Elsewhere"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Exists("extra.DB"));
}

TEST_F(CliTest, CheckErrorsExitOneWithTheWindowsMessage) {
  MakeDemoCatalogue();
  // A field line whose type went into the name's columns, last in the file.
  const std::string short_line =
      Description({{"X.DB", "x", {{"ID", "Integer", "", true}}, {}}}) + "Pages Integer\r\n";
  const std::string at_line =
      "bookdb.ini, line " + std::to_string(std::count(short_line.begin(), short_line.end(), '\n')) +
      ": \"Pages Integer\": no type in columns 42-51 (a field line has its name in columns "
      "1-41, its type word from column 42)\n";
  struct Case {
    std::vector<std::string> args;
    std::string description;  // written as bookdb.ini when not empty
    std::string message;      // the start of standard error, after "bookdb: "
  } cases[] = {
      {{"check", "--description", "none.ini"}, "", "File Not Found - none.ini\n"},
      {{"check", "--alias", "Nowhere"}, "", "alias Nowhere"},
      {{"check", "--plan", "--description", "none.ini"}, "", "File Not Found - none.ini\n"},
      {{"check", "--plan", "--json", "--alias", "Nowhere"}, "", "alias Nowhere"},
      {{"check"},
       Description({{"../X.DB", "x", {{"ID", "Integer", "", true}}, {}}}),
       "Invalid table name in the description: \"../X.DB\""},
      {{"check"}, short_line, at_line},
      {{"check", "--plan"}, short_line, at_line},
  };
  for (const Case& c : cases) {
    if (!c.description.empty()) WriteFile("bookdb.ini", c.description);
    const auto before = Snapshot(dir_);
    const RunResult r = Bookdb(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err.rfind("bookdb: " + c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Differences(before, Snapshot(dir_)), "") << c.message;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliTest, FillWritesMainAuthorsWithTheFinalMessage) {
  MakeDemoCatalogue();
  const RunResult r = Bookdb({"fill"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Ten books: a line for each, then the final message.
  EXPECT_EQ(r.err.rfind("1 of 10: Война и мир\n", 0), 0u) << r.err;
  const std::string final_line =
      "bookdb: Вроде бы все. Нобходимо проверить книги содержащие от 1 до 3 авторов.\n";
  ASSERT_GE(r.err.size(), final_line.size());
  EXPECT_EQ(r.err.substr(r.err.size() - final_line.size()), final_line);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 11);

  const TableContents books = ReadTable(dir_, "books.DB");
  const std::vector<std::string> main = books.Texts("MainAuthor");
  EXPECT_EQ(main[0], A("Толстой Л.Н."));
  EXPECT_EQ(main[2], A("Ильф И.,Петров Е."));
  EXPECT_EQ(main[4], A("Сборник"));
}

// Another program restructures a table (it holds it alone) or writes to a
// table the command changes: the command stops with the engine's "table is
// busy" before it has changed anything, and leaves every file as it was.
TEST_F(CliTest, SecondProgramOnTheCatalogueGetsTableIsBusy) {
  MakeDemoCatalogue();
  std::vector<DescribedTable> d = DemoDescription();
  d[0].fields[2].size = "60";
  WriteFile("bookdb.ini", Description(d));
  struct Case {
    const char* held;
    bool restructuring;
    const char* command;
  } cases[] = {
      {"books.DB", true, "check"},       {"CR_AUTHORS.DB", true, "check"},
      {"authors.DB", true, "check"},     {"books.DB", false, "check"},
      {"CR_AUTHORS.DB", false, "check"}, {"authors.DB", false, "check"},
      {"books.DB", true, "fill"},        {"authors.DB", true, "fill"},
      {"books.DB", false, "fill"},       {"CR_AUTHORS.DB", false, "fill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " while " + c.held + " is held" +
                 (c.restructuring ? " alone" : " for writing"));
    auto other = pdx::Table::Open(dir_, c.held, /*writable=*/!c.restructuring);
    if (c.restructuring) other->LockExclusive();
    const auto before = Snapshot(dir_);
    const RunResult r = Bookdb({c.command});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("table is busy"), std::string::npos) << r.err;
    EXPECT_EQ(Differences(before, Snapshot(dir_)), "");
    other->Close();
  }
}

}  // namespace
}  // namespace cli_test
