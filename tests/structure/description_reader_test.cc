/*
 * Feeds descriptions, given as the bytes of a file, to ReadDescription and compares the model it
 * fills with tables written out in the test. The fixture writes the bytes to a temporary file,
 * opens it with a LineReader and returns a fresh model; Summarize then folds the model's four
 * parallel containers into Table values that gtest can compare and print. Input lines are mostly
 * built by the column helpers, since the format goes by character position. Names and captions
 * stay in cp1251, one byte to a column, and become UTF-8 only when printed. The last test calls
 * the field line parser directly, without a file.
 */
#include "structure/description_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files/line_reader.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "structure/structure_model.h"
#include "tests/support/temp_dir.h"

namespace structure {
namespace {

using text::A;
using Lines = std::vector<std::string>;

// What the model holds for one table, in a form that compares and prints.
struct Field {
  // Held as the reader leaves them, size included: an empty string means the line ended before
  // that column. A key of one blank is a different value from an empty key.
  std::string name, type, size, key;
  bool operator==(const Field&) const = default;
};
// Equality covers the index list too, and there nullopt and an empty list differ: the first is a
// table without an index header, the second a header with no lines under it.
struct Table {
  std::string state;  // the TableStates entry, "NAME=False"
  std::string caption;
  std::vector<Field> fields;
  std::optional<Lines> indexes;  // nullopt: the table has no index list
  bool operator==(const Table&) const = default;
};
using Tables = std::vector<Table>;

// gtest finds this operator through the namespace of Field, so it must stay beside the type;
// otherwise a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& os, const Field& f) {
  return os << "{\"" << text::Cp1251ToUtf8(f.name) << "\" \"" << f.type << "\" \"" << f.size
            << "\" \"" << f.key << "\"}";
}
std::ostream& operator<<(std::ostream& os, const Table& t) {
  os << "\n  \"" << text::Cp1251ToUtf8(t.state) << "\" \"" << text::Cp1251ToUtf8(t.caption)
     << "\" fields:";
  for (const Field& f : t.fields) os << " " << f;
  // Returns early so that a missing list prints as "none" and an empty one as nothing after the
  // colon.
  if (!t.indexes) return os << " indexes: none";
  os << " indexes:";
  for (const std::string& i : *t.indexes) os << " \"" << i << "\"";
  return os;
}

// The model as tables; every container must hold one entry per table.
Tables Summarize(const StructureModel& model) {
  const int states = model.TableStates.Count();
  EXPECT_EQ(model.TableCaptions.Count(), states);
  EXPECT_EQ(model.TableFields.size(), static_cast<size_t>(states));
  EXPECT_EQ(model.TableIndexes.size(), static_cast<size_t>(states));
  // The checks above report a mismatch but do not stop, so the loop runs to the shortest container
  // and no index goes past an end.
  const int n =
      std::min({states, model.TableCaptions.Count(), static_cast<int>(model.TableFields.size()),
                static_cast<int>(model.TableIndexes.size())});
  Tables tables;
  for (int i = 0; i < n; ++i) {
    Table t{model.TableStates.Strings(i), model.TableCaptions.Strings(i), {}, std::nullopt};
    for (const FieldDescription& f : model.TableFields[i]) {
      // A fresh read must leave both flags false. Field does not carry them, so they are checked
      // here for the tests that go through Summarize.
      EXPECT_FALSE(f.Absent);
      EXPECT_FALSE(f.Changed);
      t.fields.push_back({f.FieldName, f.FieldTypeText, f.FieldSizeText, f.KeyMark});
    }
    if (model.TableIndexes[i]) t.indexes = model.TableIndexes[i]->Items();
    tables.push_back(std::move(t));
  }
  return tables;
}

// `text` left-aligned in `width` columns.
std::string Pad(std::string text, size_t width) {
  // The max keeps a text longer than the width whole: it is not cut, and whatever is appended
  // after it moves right.
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

// A field line: name in columns 1-41, type 42-52, size 53-61, then `rest`
// from column 62 on (the key mark and whatever follows it).
std::string Columns(const std::string& name, const std::string& type, const std::string& size,
                    const std::string& rest = "") {
  // 41 + 11 + 9 = 61, so rest starts in column 62. Without it the line ends in blanks, which the
  // reader trims: name "Y", type "String" and size "20" leave 41 + 11 + 2 = 54 characters, too few
  // for a key mark.
  return Pad(name, 41) + Pad(type, 11) + Pad(size, 9) + rest;
}

// A table line as the example writes it: the name from column 8, the "/"
// in column 38, after the name's columns.
std::string TableLine(const std::string& name, const std::string& caption) {
  // "Table: " takes seven columns, so a name of up to 30 characters leaves the slash in column 38;
  // a longer one would push it right.
  return Pad("Table: " + name, 37) + "/ " + caption;
}

std::string Join(const Lines& lines, const std::string& end) {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) s += (i ? end : "") + lines[i];
  return s;
}
// Lines each ended by CR LF, as the file is normally written.
std::string CrLf(const Lines& lines) {
  // No lines must give no bytes; otherwise the result would be a file with one blank line.
  return lines.empty() ? "" : Join(lines, "\r\n") + "\r\n";
}

// As long as a field line with its key mark, so a ruler read as a field line fills every column of
// it.
const std::string kRuler(62, '-');
const std::string kLineX = Columns("X", "Integer", "", "*");
const Field kFieldX{"X", "Integer", "", "*"};
const std::string kLineY = Columns("Y", "String", "20");
const Field kFieldY{"Y", "String", "20", ""};

// The example description: two tables, a heading line, key marks in column
// 62, one index.
const Lines kExample = {
    A("Table: SHELVES.DB                    / Полки"),
    "Field name                               Type       Size     Key",
    "--------------------------------------------------------------",
    "ID                                       AutoInc             *",
    "Title                                    String     40",
    "Room                                     SmallInt",
    "[Indexes]",
    "BYROOM=Room;Title",
    "",
    A("Table: LOANS.DB                      / Выдача"),
    "--------------------------------------------------------------",
    "ShelfID                                  Integer             *",
    "Reader                                   String     60       *",
    "Since                                    Date",
};
// The ruler opens the field block, not the heading: the second table has no heading line and its
// fields are read all the same. It has no index header either, hence nullopt for its list.
const Tables kExampleTables = {
    {"SHELVES.DB=False",
     A("Полки"),
     {{"ID", "AutoInc", "", "*"}, {"Title", "String", "40", ""}, {"Room", "SmallInt", "", ""}},
     Lines{"BYROOM=Room;Title"}},
    {"LOANS.DB=False",
     A("Выдача"),
     {{"ShelfID", "Integer", "", "*"}, {"Reader", "String", "60", "*"}, {"Since", "Date", "", ""}},
     std::nullopt},
};

class DescriptionReaderTest : public testing::Test {
 protected:
  // Writes `bytes` as the description file and reads it into a fresh model.
  StructureModel ReadModel(const std::string& bytes) {
    const std::string path = dir_ + "/bookdb.ini";
    // Binary mode keeps the line ends and the Ctrl-Z as the test gives them. The stream is a
    // temporary, closed at the end of this statement, so the bytes are in the file before Open
    // reads it. The path is reused within a test, and trunc drops what the last case wrote.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    files::LineReader file;
    file.Open(path);
    StructureModel model;
    text::TStringList block_lines;
    // block_lines is passed in by the caller and dropped on return; the tests look only at the
    // model.
    ReadDescription(file, model, block_lines);
    return model;
  }
  Tables Read(const std::string& bytes) { return Summarize(ReadModel(bytes)); }

  // Must be declared before dir_, which is initialised from it. The directory has to outlive the
  // reads.
  pdx::test::TempDir temp_;
  const std::string dir_ = temp_.path();
};

TEST_F(DescriptionReaderTest, ReadsTheExampleFile) {
  EXPECT_EQ(Read(CrLf(kExample)), kExampleTables);
}

TEST_F(DescriptionReaderTest, LineEndsAndCtrlZ) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each form must give the tables of the example. In the last case the Ctrl-Z directly follows
  // "Date" on the final field line, so the part before it must still count as a line, while the
  // rest must not.
  const Case cases[] = {
      {"bare LF", Join(kExample, "\n") + "\n"},
      {"bare CR", Join(kExample, "\r") + "\r"},
      {"no end after the last line", Join(kExample, "\r\n")},
      // A table after the Ctrl-Z would be read if the file went on.
      {"Ctrl-Z after a line end", CrLf(kExample) + "\x1A" + "Table: GHOST.DB / Ghost\r\n"},
      // The rest of the line would end the field block and start a table.
      {"Ctrl-Z inside a line",
       Join(kExample, "\r\n") + "\x1A" + " Table: GHOST.DB / Ghost\r\n" + kRuler + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.bytes), kExampleTables);
  }
}

TEST_F(DescriptionReaderTest, TableLines) {
  struct Case {
    const char* name;
    std::string bytes;
    Tables tables;
  };
  // The line is trimmed first, then cut by position: the name is columns 7-36, trimmed, with a to
  // z upper-cased; the caption is up to 30 characters after the first slash, trimmed. In "My
  // Table: FOO.DB" column 7 is the "l" of "Table", so the name is "LE: FOO.DB". In "Table: A/B.DB
  // / Cap" the first slash is in column 9, so the caption is "B.DB / Cap" while the name runs on
  // to the end of the line.
  const Case cases[] = {
      {"empty file", "", {}},
      {"no table line", CrLf({"Field name   Type", "", "a note"}), {}},
      {"the marker's letter case is exact", CrLf({"table: A.DB / A", "TABLE: B.DB / B"}), {}},
      {"lines before the first table are passed over",
       CrLf({"; the catalogue", TableLine("A.DB", "A")}),
       {{"A.DB=False", "A", {}, std::nullopt}}},
      {"a table line after a table line",
       CrLf({TableLine("A.DB", "One"), TableLine("B.DB", "Two")}),
       {{"A.DB=False", "One", {}, std::nullopt}, {"B.DB=False", "Two", {}, std::nullopt}}},
      {"only passed-over lines after a table line",
       CrLf({TableLine("A.DB", "One"), "Field name   Type", "a note"}),
       {{"A.DB=False", "One", {}, std::nullopt}}},
      // Columns count from the first character of the trimmed line.
      {"blanks and tabs around the line",
       CrLf({"\t  " + TableLine("A.DB", "Cap") + " \t"}),
       {{"A.DB=False", "Cap", {}, std::nullopt}}},
      {"without a slash the caption is the first 30 columns",
       CrLf({"  Table: VERY_LONG_NAME_OF_A_TABLE.DB  "}),
       {{"VERY_LONG_NAME_OF_A_TABLE.DB=False",
         "Table: VERY_LONG_NAME_OF_A_TAB",
         {},
         std::nullopt}}},
      {"a short line without a slash is its own caption",
       CrLf({"Table:books.db"}),
       {{"BOOKS.DB=False", "Table:books.db", {}, std::nullopt}}},
      // Column 7 is a blank, so the name keeps 29 characters after trimming.
      {"a long name is cut at column 36, then trimmed",
       CrLf({"Table: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 / Cap"}),
       {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012=False", "Cap", {}, std::nullopt}}},
      {"a long caption is cut at 30 characters, then trimmed",
       CrLf({A("Table: A.DB                          / Полки и стеллажи читального зала")}),
       {{"A.DB=False", A("Полки и стеллажи читального з"), {}, std::nullopt}}},
      {"a slash inside columns 7-36 is part of the name",
       CrLf({"Table: A/B.DB / Cap"}),
       {{"A/B.DB / CAP=False", "B.DB / Cap", {}, std::nullopt}}},
      {"the marker anywhere in the line; the name is still columns 7-36",
       CrLf({"My Table: FOO.DB                     / Cap"}),
       {{"LE: FOO.DB=False", "Cap", {}, std::nullopt}}},
      {"only a to z upper-cased; the caption keeps its case",
       CrLf({A("Table: книги_books.db                / полки")}),
       {{A("книги_BOOKS.DB=False"), A("полки"), {}, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.bytes), c.tables);
  }
}

TEST_F(DescriptionReaderTest, FieldLineColumns) {
  struct Case {
    const char* name;
    std::string line;
    Field field;
  };
  // After trimming, the name is columns 1-41, the type 42-51, the size 53-57 and the key column
  // 62; columns 52 and 58-61 are not read. So "123456789" as a size gives "12345". The key is one
  // character and is not trimmed: with " note" the blank in column 62 is kept as the key, but a
  // blank that ends the line is gone before the columns are counted, and the key is empty.
  const Case cases[] = {
      {"every column", Columns("Title", "String", "40", "*"), {"Title", "String", "40", "*"}},
      {"any key character kept",
       Columns("Title", "String", "40", "x"),
       {"Title", "String", "40", "x"}},
      {"text after column 62 not read",
       Columns("ID", "AutoInc", "", "*  primary key"),
       {"ID", "AutoInc", "", "*"}},
      {"a blank in column 62 followed by text",
       Columns("Title", "String", "40", " note"),
       {"Title", "String", "40", " "}},
      {"a blank in column 62 at the line's end is trimmed away",
       Columns("Title", "String", "40", " "),
       {"Title", "String", "40", ""}},
      {"columns 58-61 not read",
       Columns("Code", "String", "123456789", "*"),
       {"Code", "String", "12345", "*"}},
      {"shorter than 62: no key",
       Pad("Title", 41) + Pad("String", 11) + "40",
       {"Title", "String", "40", ""}},
      {"shorter than 53: no size", Pad("Room", 41) + "SmallInt", {"Room", "SmallInt", "", ""}},
      {"shorter than 42: no type", "Since", {"Since", "", "", ""}},
      // 52 characters: 41 of name, 10 of type, and column 52, which is not read.
      {"columns 1-41 are the name whatever they hold",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ",
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNO", "PQRSTUVWXY", "", ""}},
      {"type and size trimmed",
       Pad("Title", 41) + Pad("  String", 11) + Pad("   40", 9) + "*",
       {"Title", "String", "40", "*"}},
      {"leading blanks are not columns",
       "   " + Columns("ID", "AutoInc", "", "*") + " \t",
       {"ID", "AutoInc", "", "*"}},
      {"a tab is one column",
       Columns("Book\tNo", "Integer", "", "*"),
       {"Book\tNo", "Integer", "", "*"}},
      {"a Cyrillic letter is one column",
       Columns(A("Название"), "String", "80", "*"),
       {A("Название"), "String", "80", "*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ruler makes the case's line the first of a field block; without it the line would be
    // passed over like a heading.
    const Tables tables = Read(CrLf({TableLine("T.DB", "T"), kRuler, c.line}));
    // Stops the case here, because tables[0] is read next.
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].fields, std::vector<Field>{c.field});
  }
}

TEST_F(DescriptionReaderTest, Blocks) {
  struct Case {
    const char* name;
    std::string bytes;
    Tables tables;
  };
  // The 62 hyphens cut as a field line: 41 + 10 + 5 + 1 = 57 are kept, and the five in columns 52
  // and 58-61 are not read.
  const Field kRulerField{std::string(41, '-'), std::string(10, '-'), std::string(5, '-'), "-"};
  // A ruler opens a field block and a line holding "[Indexes]" opens an index block. A table line
  // ends either one; the index header ends only a field block. The line that ends a block is then
  // taken for what it is, so it still starts its own table or index list, even as the last line of
  // the file. Inside a block the opening marks lose their meaning: a second ruler is a field, and
  // a ruler or a second header among index lines is an index line.
  const Case cases[] = {
      {"a field block ends at the next table line",
       CrLf({TableLine("A.DB", "A"), kRuler, kLineX, TableLine("B.DB", "B"), "Heading"}),
       {{"A.DB=False", "A", {kFieldX}, std::nullopt}, {"B.DB=False", "B", {}, std::nullopt}}},
      {"a field block at the end of the file keeps its last line",
       Join({TableLine("A.DB", "A"), kRuler, kLineX, kLineY}, "\r\n"),
       {{"A.DB=False", "A", {kFieldX, kFieldY}, std::nullopt}}},
      {"blank lines after a field block at the end of the file",
       CrLf({TableLine("A.DB", "A"), kRuler, kLineX, kLineY, "", "  "}),
       {{"A.DB=False", "A", {kFieldX, kFieldY}, std::nullopt}}},
      {"blank lines inside blocks are dropped",
       CrLf({TableLine("A.DB", "A"), "", kRuler, "", kLineX, "   ", "\t", kLineY, "", "[Indexes]",
             "", "I1=X", "", "I2=Y", ""}),
       {{"A.DB=False", "A", {kFieldX, kFieldY}, Lines{"I1=X", "I2=Y"}}}},
      {"a second ruler in a field block is a field line",
       CrLf({TableLine("A.DB", "A"), kRuler, kLineX, kRuler}),
       {{"A.DB=False", "A", {kFieldX, kRulerField}, std::nullopt}}},
      {"the index header anywhere in a line ends a field block",
       CrLf({TableLine("A.DB", "A"), kRuler, kLineX, "see [Indexes] below", "I1=X"}),
       {{"A.DB=False", "A", {kFieldX}, Lines{"I1=X"}}}},
      {"a ruler and a second index header in an index block are index lines",
       CrLf({TableLine("A.DB", "A"), "[Indexes]", "I1=X", kRuler, "  [Indexes]  ", "I2=Y"}),
       {{"A.DB=False", "A", {}, Lines{"I1=X", kRuler, "[Indexes]", "I2=Y"}}}},
      {"index lines are trimmed, their inner blanks kept",
       CrLf({TableLine("A.DB", "A"), "[Indexes]", "\t BYROOM = Room ; Title  "}),
       {{"A.DB=False", "A", {}, Lines{"BYROOM = Room ; Title"}}}},
      {"an index block ends at the next table line",
       CrLf({TableLine("A.DB", "A"), "[Indexes]", "I1=X", TableLine("B.DB", "B"), kRuler, kLineY}),
       {{"A.DB=False", "A", {}, Lines{"I1=X"}}, {"B.DB=False", "B", {kFieldY}, std::nullopt}}},
      {"an empty index block gives an empty list",
       CrLf({TableLine("A.DB", "A"), "[Indexes]", "", TableLine("B.DB", "B")}),
       {{"A.DB=False", "A", {}, Lines{}}, {"B.DB=False", "B", {}, std::nullopt}}},
      // A block before the first table line belongs to no table: read and dropped.
      {"blocks before the first table line",
       CrLf(
           {kRuler, "GHOST    Integer", "[Indexes]", "G=GHOST", TableLine("A.DB", "A"), "Heading"}),
       {{"A.DB=False", "A", {}, std::nullopt}}},
      {"an index block before any table line up to the end of the file",
       CrLf({"[Indexes]", "G=GHOST"}),
       {}},
      // A line that ends a block is never part of it, also as the file's last line.
      {"a table line ends a field block as the last line",
       Join({TableLine("A.DB", "A"), kRuler, kLineX, TableLine("B.DB", "B")}, "\r\n"),
       {{"A.DB=False", "A", {kFieldX}, std::nullopt}, {"B.DB=False", "B", {}, std::nullopt}}},
      {"an index header ends a field block as the last line",
       CrLf({TableLine("A.DB", "A"), kRuler, kLineX, "[Indexes]"}),
       {{"A.DB=False", "A", {kFieldX}, Lines{}}}},
      {"a table line ends an index block as the last line",
       CrLf({TableLine("A.DB", "A"), "[Indexes]", "I1=X", TableLine("B.DB", "B")}),
       {{"A.DB=False", "A", {}, Lines{"I1=X"}}, {"B.DB=False", "B", {}, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.bytes), c.tables);
  }
}

// Each table line gives its own entry, but a lookup by name reaches the
// first, so the two share one state.
TEST_F(DescriptionReaderTest, SameNameTwiceGivesTwoEntriesSharingTheFirstsState) {
  const StructureModel model =
      ReadModel(CrLf({TableLine("A.DB", "First"), kRuler, kLineX, "[Indexes]", "I1=X",
                      TableLine("a.db", "Second"), kRuler, kLineY}));
  // "a.db" is upper-cased to "A.DB" on reading, so both entries carry the same name, but their
  // captions, fields and index lists stay apart.
  const Tables expected = {
      {"A.DB=False", "First", {kFieldX}, Lines{"I1=X"}},
      {"A.DB=False", "Second", {kFieldY}, std::nullopt},
  };
  EXPECT_EQ(Summarize(model), expected);

  // A copy, since the model is const and SetValue below changes the list.
  text::TStringList states = model.TableStates;
  EXPECT_EQ(states.IndexOfName("a.db"), 0);
  // The lookup stops at entry 0, so entry 1 keeps "False". Code that needs the second table's own
  // entry must go by index, not by name.
  states.SetValue("A.DB", "True");
  EXPECT_EQ(states.Values("A.DB"), "True");
  EXPECT_EQ(states.Strings(0), "A.DB=True");
  EXPECT_EQ(states.Strings(1), "A.DB=False");
}

// Every field line keeps the number of its line in the file, blank and
// heading lines counted, whatever ends the lines.
TEST_F(DescriptionReaderTest, FieldLinesKeepTheirLineNumbers) {
  for (const char* end : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    const StructureModel model = ReadModel(Join(kExample, end) + end);
    std::vector<std::vector<int>> numbers;
    for (const auto& fields : model.TableFields) {
      // Added before the inner loop, so that a table without fields would still show as an empty
      // list and not shift the ones after it.
      numbers.emplace_back();
      for (const FieldDescription& f : fields) numbers.back().push_back(f.Line);
    }
    EXPECT_EQ(numbers, (std::vector<std::vector<int>>{{4, 5, 6}, {12, 13, 14}}));
  }
}

// What the structure check takes from a field line, and what it says of a
// line it cannot take: what was found and what belongs in those columns.
TEST(FieldLineFault, SaysWhatWasFoundAndWhatWasExpected) {
  // These words are matched with their exact letter case: "integer" below is refused.
  const std::string kWords =
      "expected String, SmallInt, Integer, Boolean, Date, Time, AutoInc, Blob(0,0) or Blob(0,5)";
  struct Case {
    std::string line;
    std::string fault;  // empty: a good line
  };
  // The type is judged first, and a size only for a String: 1 and 255 pass, while 0, 256, an empty
  // size and "4O", with a letter O, do not. "Pages Integer" is 13 characters long, so it lies
  // wholly in the name columns and the message quotes it as a line without a type. A key character
  // other than "*" is no fault.
  const Case cases[] = {
      {Columns("ID", "AutoInc", "", "*"), ""},
      {Columns("Title", "String", "1"), ""},
      {Columns("Title", "String", "255", " note"), ""},
      {Columns("Room", "SmallInt", "4"), ""},  // a size is read only for a String
      {Columns("Photo", "Blob(0,5)", ""), ""},
      {"Pages Integer",
       "\"Pages Integer\": no type in columns 42-51 (a field line has its name in columns 1-41, "
       "its type word from column 42)"},
      {Columns("Pages", "integer", ""),
       "field \"Pages\": unknown type \"integer\" in columns 42-51; " + kWords},
      {Columns("Title", "String", ""),
       "field \"Title\": size \"\" in columns 53-57; a String's size is a number from 1 to 255"},
      {Columns("Title", "String", "256"),
       "field \"Title\": size \"256\" in columns 53-57; a String's size is a number from 1 to 255"},
      {Columns("Title", "String", "0"),
       "field \"Title\": size \"0\" in columns 53-57; a String's size is a number from 1 to 255"},
      {Columns("Title", "String", "4O"),
       "field \"Title\": size \"4O\" in columns 53-57; a String's size is a number from 1 to 255"},
      {Columns("ID", "Integer", "", "x"), ""},  // no key mark, and no error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Trimmed before parsing, because columns count from the first character that is not blank and
    // the line's length decides which of them are present.
    EXPECT_EQ(FieldLineFault(ParseFieldLine(text::Trim(c.line))), c.fault);
  }
}

}  // namespace
}  // namespace structure
