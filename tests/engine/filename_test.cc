// The family's file names: one table of names that parse, one of names
// that do not; the same for table names; and the builders against the parser.
#include "platform/engine/filename.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/engine/error.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

TEST(FileNameTest, ParsesEveryKindOfTheFamily) {
  // For an index file, composite tells how to read index_number: a field number in two hex digits
  // (X02 is 2, y0a is 10), or after a G one digit of base 36 (XG0 is 0, YGZ is 35). Other kinds
  // expect false and 0.
  struct Case {
    const char* name;
    FileKind kind;
    const char* base;
    const char* extension;
    bool composite;
    int index_number;
  };
  // Base and extension keep the case they were written in. A name ending in .~JB or .tmp takes its
  // kind from that ending, but its extension, composite and index_number from the file it belongs
  // to: BOOKS.XG1.~JB gives XG1, true and 1.
  const Case cases[] = {
      {"BOOKS.DB", FileKind::kTable, "BOOKS", "DB", false, 0},
      {"books.db", FileKind::kTable, "books", "db", false, 0},
      {"BOOKS.PX", FileKind::kPrimaryIndex, "BOOKS", "PX", false, 0},
      {"BOOKS.MB", FileKind::kBlobs, "BOOKS", "MB", false, 0},
      {"BOOKS.X02", FileKind::kIndexRows, "BOOKS", "X02", false, 2},
      {"BOOKS.y0a", FileKind::kIndexTree, "BOOKS", "y0a", false, 10},
      {"BOOKS.XFF", FileKind::kIndexRows, "BOOKS", "XFF", false, 255},
      {"BOOKS.XG0", FileKind::kIndexRows, "BOOKS", "XG0", true, 0},
      {"BOOKS.YGZ", FileKind::kIndexTree, "BOOKS", "YGZ", true, 35},
      {"BOOKS.~JN", FileKind::kJournal, "BOOKS", "~JN", false, 0},
      {"BOOKS.DB.~JB", FileKind::kJournalBackup, "BOOKS", "DB", false, 0},
      {"BOOKS.XG1.~JB", FileKind::kJournalBackup, "BOOKS", "XG1", true, 1},
      {"BOOKS.~RS", FileKind::kRestructurePlan, "BOOKS", "~RS", false, 0},
      {"books.~sr", FileKind::kSortRuns, "books", "~sr", false, 0},
      {"BOOKS.X02.tmp", FileKind::kTemporary, "BOOKS", "X02", false, 2},
      {"BOOKS.~RS.tmp", FileKind::kTemporary, "BOOKS", "~RS", false, 0},
      {"__rs_BOOKS.DB", FileKind::kTable, "__rs_BOOKS", "DB", false, 0},
      {"ALTERING.~AL", FileKind::kAlterationRecord, "ALTERING", "~AL", false, 0},
      {"altering.~al", FileKind::kAlterationRecord, "altering", "~al", false, 0},
      {"КНИГИ.DB", FileKind::kTable, "КНИГИ", "DB", false, 0},
      {"TmpBase3.PX", FileKind::kPrimaryIndex, "TmpBase3", "PX", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedFileName p;
    // ASSERT, not EXPECT: when parsing fails, the fields of p mean nothing and are not compared.
    ASSERT_TRUE(ParseFileName(c.name, &p));
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.base, c.base);
    EXPECT_EQ(p.extension, c.extension);
    EXPECT_EQ(p.composite, c.composite);
    EXPECT_EQ(p.index_number, c.index_number);
  }
}

TEST(FileNameTest, RefusesNamesOutsideTheFamily) {
  // Several of these are one step from a name that parses. X00 is refused while XG0 is accepted,
  // since composite numbers start at 0 and field numbers do not. BOOKS.DB.~JB parses, but not with
  // .tmp behind it: the two endings do not stack.
  const char* cases[] = {
      "",               // nothing
      "BOOKS",          // no extension
      ".DB",            // no base
      ".X.DB",          // a base with a dot
      "a.b.DB",         // the same
      "BOOKS.",         // an empty extension
      "BOOKS.TXT",      // not a family extension
      "BOOKS.X00",      // no field 0
      "BOOKS.X0",       // too short
      "BOOKS.X123",     // too long
      "BOOKS.XGa1",     // too long
      "BOOKS.XG_",      // not a digit
      "BOOKS.XZZ",      // not hex
      "BOOKS.~JN.~JB",  // a journal is not kept by a batch
      "BOOKS.~RS.~JB",  // nor is the plan
      "BOOKS.DB.~JB.tmp",
      "BOOKS.tmp",  // a temporary file of no family file
      "a\\b.DB",    // a path, not a name
      "a\tb.DB",    // a control character
      "ALTERING.~AL.~JB",
  };
  for (const char* name : cases) {
    SCOPED_TRACE(name);
    ParsedFileName p;
    EXPECT_FALSE(ParseFileName(name, &p));
  }
}

TEST(FileNameTest, TableNamesFollowOneRule) {
  struct Valid {
    const char* name;
    const char* file;
  };
  // A name without an extension gets .DB in capitals, whatever the case of the name; one that has
  // the extension keeps it as spelled. rs_x shows that only the full prefix __rs_ is reserved.
  const Valid valid[] = {
      {"books", "books.DB"}, {"BOOKS.DB", "BOOKS.DB"},    {"books.db", "books.db"},
      {"КНИГИ", "КНИГИ.DB"}, {"TmpBase1", "TmpBase1.DB"}, {"a b", "a b.DB"},
      {"rs_x", "rs_x.DB"},
  };
  for (const Valid& c : valid) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(IsValidTableName(c.name));
    EXPECT_EQ(TableFileName(c.name), c.file);
    // For ordinary names both functions give the same file name; they part only on the reserved
    // prefix tested below.
    EXPECT_EQ(NewTableFileName(c.name), c.file);
  }
  struct Invalid {
    const char* name;
    const char* message;
  };
  // Each message quotes the name as given and states one reason. The name \"..\" starts with a dot
  // as .X does, yet is refused for what follows its dot, not for having nothing before it.
  const Invalid invalid[] = {
      {"", "invalid table name \"\": a table needs a name"},
      {".X", "invalid table name \".X\": nothing before its dot"},
      {".DB", "invalid table name \".DB\": nothing before its dot"},
      {"a.b", "invalid table name \"a.b\": only the extension .DB may follow a dot"},
      {"a.b.DB", "invalid table name \"a.b.DB\": only the extension .DB may follow a dot"},
      {"books.PX", "invalid table name \"books.PX\": only the extension .DB may follow a dot"},
      {"..", "invalid table name \"..\": only the extension .DB may follow a dot"},
      {"sub/books", "invalid table name \"sub/books\": a table name holds no \"/\" or \"\\\""},
      {"a\\b", "invalid table name \"a\\b\": a table name holds no \"/\" or \"\\\""},
      {"a\nb", "invalid table name \"a\nb\": a table name holds no control characters"},
  };
  for (const Invalid& c : invalid) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsValidTableName(c.name));
    // IsValidTableName answers only yes or no; the reason comes with the error that TableFileName
    // raises.
    EXPECT_TRUE(
        test::RaisesExactly([&] { TableFileName(c.name); }, ErrorKind::kInvalid, c.message));
  }
  // The restructure's own names open (the engine's temporary tables) but
  // are no name for a new table.
  EXPECT_FALSE(IsValidTableName("__RS_books"));
  // TableFileName lets the prefix through, so code that opens existing tables can use it.
  // NewTableFileName below refuses it, in capitals too.
  EXPECT_EQ(TableFileName("__rs_books"), "__rs_books.DB");
  EXPECT_TRUE(test::RaisesExactly(
      [] { NewTableFileName("__RS_books"); }, ErrorKind::kInvalid,
      "invalid table name \"__RS_books\": names beginning with __rs_ are kept for the "
      "engine's temporary files"));
}

TEST(FileNameTest, BuiltNamesParseAsTheirKind) {
  struct Case {
    std::string name;
    FileKind kind;
  };
  // JournalBackupName, TemporaryName and IndexTreeFileName take a whole file name, the other
  // builders a base without extension. The Cyrillic base shows that building and parsing agree on
  // names outside ASCII.
  const Case cases[] = {
      {JournalFileName("КНИГИ"), FileKind::kJournal},
      {JournalBackupName("КНИГИ.MB"), FileKind::kJournalBackup},
      {RestructurePlanName("КНИГИ"), FileKind::kRestructurePlan},
      {SortRunsName("КНИГИ"), FileKind::kSortRuns},
      {RestructureBase("КНИГИ") + ".DB", FileKind::kTable},
      {TemporaryName("КНИГИ.PX"), FileKind::kTemporary},
      {IndexFileName("КНИГИ", 0x1F), FileKind::kIndexRows},
      {CompositeIndexFileName("КНИГИ", 35), FileKind::kIndexRows},
      {IndexTreeFileName(IndexFileName("КНИГИ", 3)), FileKind::kIndexTree},
      {IndexTreeFileName("книги.xg2"), FileKind::kIndexTree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedFileName p;
    ASSERT_TRUE(ParseFileName(c.name, &p));
    EXPECT_EQ(p.kind, c.kind);
  }
  // The loop above checks only the kind, so a wrong number in a name could pass it; these lines
  // fix the exact spelling.
  EXPECT_EQ(IndexFileName("B", 0x1F), "B.X1F");
  EXPECT_EQ(CompositeIndexFileName("B", 10), "B.XGA");
  // The single digit ends at Z, which is 35, so 36 is the first number that does not fit.
  EXPECT_EQ(CompositeIndexFileName("B", 36), "");
  // The tree's name differs from the rows' name only in x becoming y, in the same case.
  EXPECT_EQ(IndexTreeFileName("b.xg2"), "b.yg2");
}

TEST(FileNameTest, SameFileWithoutRegardToLatinAndCyrillicCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Letters that look alike in the two alphabets stay different: the third pair differs in a Latin
  // a at the end of the base. The last pair are lone bytes, each the start of a UTF-8 sequence
  // that does not follow, so they are not matched as letters.
  const Case cases[] = {
      {"books.DB", "BOOKS.db", true},  {"книги.DB", "КНИГИ.DB", true},
      {"ёжик.db", "ЁЖИК.DB", true},    {"Ґанок.DB", "ґанок.db", true},
      {"книги.DB", "книгa.DB", false}, {"КНИГИ.DB", "KНИГИ.DB", false},  // Latin K
      {"a.DB", "b.DB", false},         {"\xD0", "\xF0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SameFileName(c.a, c.b), c.same);
  }
}

// A directory holding two tables whose names share a start, leftovers and
// strangers: each listing takes what belongs to it.
TEST(FileNameTest, ListsAFamilyAndTheTables) {
  test::TempDir tmp;
  for (const char* name : {"КНИГИ.DB", "книги.PX", "КНИГИ.X02", "КНИГИ.Y02", "КНИГИ.XG0",
                           "КНИГИ.YG0", "КНИГИ.MB", "КНИГИ.~JN", "КНИГИ.DB.~JB", "КНИГИ2.DB",
                           "КНИГИ.txt", "__rs_КНИГИ.DB", "a.b.DB", "ALTERING.~AL", ".DB"}) {
    // Nothing is written to these files, so the listings below have only the names to go by.
    Env::Default()->Open(tmp.File(name), OpenMode::kCreate);
  }
  // The base is given in small letters, yet must find the files in capitals as well as книги.PX.
  std::vector<std::string> family = ListFamily(Env::Default(), tmp.path(), "книги");
  std::sort(family.begin(), family.end());
  // Sorting is by bytes, which puts the small-letter name last. КНИГИ2.DB stays out because the
  // whole base must match, and the journal, its backup and the __rs_ table are not listed as
  // family.
  EXPECT_EQ(family, (std::vector<std::string>{"КНИГИ.DB", "КНИГИ.MB", "КНИГИ.X02", "КНИГИ.XG0",
                                              "КНИГИ.Y02", "КНИГИ.YG0", "книги.PX"}));
  // This result is compared unsorted, so the order, X02 before XG0, is part of what is tested. The
  // .Y files are left out.
  EXPECT_EQ(ListIndexRowsFiles(Env::Default(), tmp.path(), "КНИГИ"),
            (std::vector<std::string>{"КНИГИ.X02", "КНИГИ.XG0"}));
  std::vector<std::string> tables = ListTables(Env::Default(), tmp.path());
  std::sort(tables.begin(), tables.end());
  // __rs_КНИГИ.DB parses as a table but is not listed; a.b.DB and .DB do not parse at all.
  EXPECT_EQ(tables, (std::vector<std::string>{"КНИГИ.DB", "КНИГИ2.DB"}));
}

// A file's name in a message is message text (code page 1251), so that the
// window shows the name as the directory spells it.
TEST(FileNameTest, FileNamesInMessagesAreMessageText) {
  test::TempDir tmp;
  // This directory is never created, so opening a table in it must fail. Its Cyrillic name puts
  // letters outside ASCII in the path as well as in the file name.
  const std::string dir = tmp.path() + "/каталог";
  // The comparison is exact, so the expected text goes through text::A as a whole, directory
  // included.
  EXPECT_TRUE(test::RaisesExactly([&] { Table::Open(dir, "КНИГИ", false); }, ErrorKind::kNotFound,
                                  text::A(dir + "/КНИГИ.DB: table does not exist")));
}

}  // namespace
}  // namespace pdx
