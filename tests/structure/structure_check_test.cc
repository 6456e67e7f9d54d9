#include "structure/structure_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/database_error.h"
#include "platform/db/session.h"
#include "platform/engine/check.h"
#include "platform/engine/field.h"
#include "platform/engine/index.h"
#include "platform/engine/table.h"
#include "platform/engine/testing.h"
#include "platform/engine/value_text.h"
#include "platform/text/cp1251.h"
#include "platform/text/exception.h"
#include "structure/check_plan.h"
#include "structure/check_view.h"
#include "tests/support/bytes.h"
#include "tests/support/trip_env.h"

namespace structure {
namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using text::A;
using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>;  // name -> bytes

constexpr char kAlias[] = "BooksDB";

// ---------------------------------------------------------------------------
// The description file.

struct Col {
  std::string name, type, size, key;
};
struct Desc {
  std::string name;
  std::string caption;  // code page 1251
  std::vector<Col> fields;
  std::optional<Lines> indexes;  // nullopt: no index block
};

std::string Pad(std::string s, size_t width) {
  s.resize(std::max(s.size(), width), ' ');
  return s;
}

// The file's bytes: per table its line (name from column 8, "/" in column
// 38), a heading, and when it has fields a ruler and one line per field
// (name 1-41, type 42-51, size 53-57, key mark 62), then its index block.
std::string DescriptionText(const std::vector<Desc>& tables) {
  std::string out = A("; Структура каталога\r\n");
  for (const Desc& t : tables) {
    out += Pad("Table: " + t.name, 37) + "/ " + t.caption + "\r\n";
    out += "Field name                               Type       Size     Key\r\n";
    if (!t.fields.empty()) out += std::string(62, '-') + "\r\n";
    for (const Col& f : t.fields) {
      out += Pad(f.name, 41) + Pad(f.type, 11) + Pad(f.size, 9) + f.key + "\r\n";
    }
    if (t.indexes) {
      out += "[Indexes]\r\n";
      for (const std::string& line : *t.indexes) out += line + "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

// Tables that exist and match the description "N Integer", one per index
// below `count`: they put the table under test at index `count`.
std::vector<Desc> Fillers(int count) {
  std::vector<Desc> d;
  for (int k = 0; k < count; ++k)
    d.push_back({"F" + std::to_string(k) + ".DB", "F", {{"N", "Integer", "", ""}}, {}});
  return d;
}

// ---------------------------------------------------------------------------
// Tables and files, through the engine and the file system.

pdx::FieldDef F(const std::string& name, FieldType type, int size = 0) {
  if (size == 0) {
    switch (type) {
      case FieldType::kShort: size = 2; break;
      case FieldType::kLogical: size = 1; break;
      case FieldType::kNumber: size = 8; break;
      case FieldType::kMemo:
      case FieldType::kGraphic: size = 10; break;
      default: size = 4; break;
    }
  }
  return {name, type, size};
}

pdx::Value I(int64_t v) {
  return pdx::Value::Int(v);
}
pdx::Value S(const std::string& s) {
  return s.empty() ? pdx::Value::Null() : pdx::Value::Str(s);
}
pdx::Value Null() {
  return pdx::Value::Null();
}

void MakeTable(const std::string& dir, const std::string& name,
               const std::vector<pdx::FieldDef>& fields, int key_fields,
               const std::vector<pdx::Record>& records = {}) {
  pdx::Table::Create(dir, name, fields, key_fields);
  auto t = pdx::Table::Open(dir, name, true);
  for (const pdx::Record& r : records) t->Append(r);
  t->Close();
}

void AddIndex(const std::string& dir, const std::string& table, const std::string& name,
              const Lines& fields, bool case_insensitive) {
  pdx::IndexDef d;
  d.name = name;
  d.fields = fields;
  d.case_insensitive = case_insensitive;
  pdx::AddIndex(dir, table, d);
}

// The table's fields, "Name:letter" (with the width for text fields).
std::string Schema(const std::string& dir, const std::string& name) {
  auto t = pdx::Table::Open(dir, name, false);
  std::string out;
  for (const pdx::FieldDef& f : t->fields()) {
    if (!out.empty()) out += " ";
    out += f.name + ":" + pdx::FieldTypeLetter(f.type);
    if (f.type == FieldType::kAlpha) out += std::to_string(f.size);
  }
  return out;
}

// Every record in the table's order, "Name=value" for each field.
Lines Dump(const std::string& dir, const std::string& name) {
  auto t = pdx::Table::Open(dir, name, false);
  Lines rows;
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    pdx::Record r = t->Read(id);
    std::string row;
    for (size_t k = 0; k < r.size(); ++k) {
      row += (k ? " " : "") + t->fields()[k].name + "=" + pdx::FormatValue(t->fields()[k], r[k]);
    }
    rows.push_back(row);
  }
  return rows;
}

// The indexes as "name(fields)" with "ci" for case-insensitive, "pk" for the
// key, sorted: the order of index files says nothing.
Lines Indexes(const std::string& dir, const std::string& table) {
  Lines out;
  for (const pdx::IndexDef& d : pdx::ListIndexes(dir, table)) {
    std::string fields;
    for (const std::string& f : d.fields) fields += (fields.empty() ? "" : ";") + f;
    out.push_back((d.primary ? "pk" : d.name) + "(" + fields + ")" +
                  (d.case_insensitive ? " ci" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every plain file of the directory with its bytes.
Files Snapshot(const std::string& dir) {
  Files files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadBytes(e.path());
  }
  return files;
}

Files Without(Files files, const std::string& prefix) {
  std::erase_if(files, [&](const auto& f) { return f.first.rfind(prefix, 0) == 0; });
  return files;
}

Lines Names(const Files& files) {
  Lines names;
  for (const auto& f : files) names.push_back(f.first);
  return names;
}

// ---------------------------------------------------------------------------
// The window, as the run sees it.

class RecordingView : public CheckView {
 public:
  void SetStatus(const std::string& text) override { statuses.push_back(text); }
  void SetProgressMax(int max) override { maxima.push_back(max); }
  void SetProgressPosition(int position) override { positions.push_back(position); }
  void StepProgress() override {
    ++steps;
    if (on_step) on_step();
  }
  void ProcessMessages() override {}
  void Repaint() override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowTurnStep(const std::string& what, long, long) override {
    if (what.rfind("primary key", 0) == 0 || what.rfind("index ", 0) == 0) built.push_back(what);
  }

  Lines statuses, messages;
  Lines built;  // each key and index built, as its turn step names it
  std::vector<int> maxima, positions;
  int steps = 0;
  std::function<void()> on_step;  // at the end of every table's turn
};

class StructureCheckTest : public testing::Test {
 protected:
  StructureCheckTest() { session_.SetSessionName("Main"); }

  void SetUp() override {
    char tmpl[] = "/tmp/structure_check_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/catalogue";
    fs::create_directory(dir_);
    SetPath(dir_);
    setenv("PDX_CONFIG", (root_ + "/pdx.conf").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PDX_CONFIG");
    fs::remove_all(root_);
  }

  // Points the alias at `path`.
  void SetPath(const std::string& path) {
    std::ofstream(root_ + "/pdx.conf", std::ios::binary | std::ios::trunc)
        << "[" << kAlias << "]\nTYPE=STANDARD\nPATH=" << path << "\n";
  }

  std::string WriteDescription(const std::vector<Desc>& tables) {
    const std::string path = root_ + "/bookdb.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << DescriptionText(tables);
    return path;
  }

  // A run over `path` with a fresh view; the statement lines are taken at
  // the end of every turn.
  bool RunFile(const std::string& path, bool check_only = false, pdx::Env* env = nullptr) {
    view_ = RecordingView();
    turn_sql_.clear();
    check_ = std::make_unique<StructureCheck>(view_, session_);
    if (env != nullptr) check_->SetEnv(env);
    view_.on_step = [this] { turn_sql_.push_back(check_->WorkQuery()->SQL().Items()); };
    return check_->SyncStructure(path, kAlias, check_only);
  }
  bool Run(const std::vector<Desc>& tables, bool check_only = false) {
    return RunFile(WriteDescription(tables), check_only);
  }
  // The message of the error the run ends with, prefixed by its kind.
  std::string RunError(const std::vector<Desc>& tables) {
    try {
      Run(tables);
    } catch (const EStructureError& e) {
      return std::string("structure: ") + e.what();
    } catch (const db::EDatabaseError& e) {
      return std::string("database: ") + e.what();
    } catch (const text::Exception& e) {
      return std::string("other: ") + e.what();
    }
    return "no error";
  }

  db::TSession session_;
  std::string root_;
  std::string dir_;
  RecordingView view_;
  std::unique_ptr<StructureCheck> check_;
  std::vector<Lines> turn_sql_;
};

// ---------------------------------------------------------------------------
// Creation.

TEST_F(StructureCheckTest, CreatesMissingTablesWithOneStatementEach) {
  std::vector<Desc> d = {
      {"AUTHORS.DB", "A", {{"Name", "String", "30", ""}}, {}},
      {"SHELVES.DB", "B", {{"Room", "SmallInt", "", ""}}, {}},
      {"LOANS.DB", "C", {{"Since", "Date", "", ""}}, {}},
      {"SERIES.DB",
       "D",
       {{"ID", "AutoInc", "", ""},
        {"Title", "String", "60", ""},
        {"Volumes", "SmallInt", "", ""},
        {"Notes", "Blob(0,0)", "", ""}},
       {}},
  };
  ASSERT_TRUE(Run(d));
  ASSERT_EQ(turn_sql_.size(), 4u);
  EXPECT_EQ(turn_sql_[0],
            (Lines{R"(Create Table "AUTHORS.DB" ()", R"("AUTHORS.DB"."Name" CHAR(30))", ")"}));
  EXPECT_EQ(turn_sql_[3], (Lines{
                              R"(Create Table "SERIES.DB" ()",
                              R"("SERIES.DB"."ID" AutoInc)",
                              ", ",
                              R"("SERIES.DB"."Title" CHAR(60))",
                              ", ",
                              R"("SERIES.DB"."Volumes" SmallInt)",
                              ", ",
                              R"("SERIES.DB"."Notes" Blob(0,0))",
                              ")",
                          }));
  EXPECT_EQ(Schema(dir_, "SERIES.DB"), "ID:+ Title:A60 Volumes:S Notes:M");
  EXPECT_EQ(Schema(dir_, "AUTHORS.DB"), "Name:A30");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(check_->StateOf(i), "New");
}

// A double quote in a name is doubled, so a name cannot change the
// statement it stands in.
TEST_F(StructureCheckTest, QuoteInANameStaysInsideTheName) {
  ASSERT_TRUE(Run({{"Q\"T.DB", "Q", {{"X\" CHAR(5), \"Y", "String", "10", ""}}, {}}}));
  ASSERT_EQ(turn_sql_.size(), 1u);
  EXPECT_EQ(turn_sql_[0], (Lines{R"(Create Table "Q""T.DB" ()",
                                 R"("Q""T.DB"."X"" CHAR(5), ""Y" CHAR(10))", ")"}));
  EXPECT_EQ(Schema(dir_, "Q\"T.DB"), "X\" CHAR(5), \"Y:A10");
}

TEST_F(StructureCheckTest, TableWithoutFieldsIsRefusedAndEndsTheRun) {
  std::string error = RunError({
      {"EMPTY.DB", "E", {}, {}},
      {"LATER.DB", "L", {{"N", "Integer", "", ""}}, {}},
  });
  EXPECT_EQ(error, "database: a table needs at least one column");
  EXPECT_EQ(view_.steps, 0);
  EXPECT_EQ(Names(Snapshot(dir_)), Lines{});
}

// ---------------------------------------------------------------------------
// Comparison: a check-only run compares in full and changes nothing.

TEST_F(StructureCheckTest, ComparisonFlagsAndStates) {
  MakeTable(dir_, "BOOKS.DB",
            {F("Title", FieldType::kAlpha, 40), F("Price", FieldType::kNumber),
             F("Notes", FieldType::kMemo), F("Count", FieldType::kLong)},
            0);
  struct Flags {
    bool absent, changed;
    bool operator==(const Flags&) const = default;
  };
  struct Case {
    const char* name;
    std::string table;
    std::vector<Col> fields;
    std::vector<Flags> flags;
    std::string state;
  };
  const Case cases[] = {
      {"matching, in another order",
       "BOOKS.DB",
       {{"Count", "Integer", "", ""}, {"Title", "String", "40", ""}},
       {{false, false}, {false, false}},
       "False"},
      {"name in another letter case",
       "BOOKS.DB",
       {{"title", "String", "40", ""}},
       {{true, true}},
       "True"},
      {"size 040 is 40", "BOOKS.DB", {{"Title", "String", "040", ""}}, {{false, false}}, "False"},
      {"size 41", "BOOKS.DB", {{"Title", "String", "41", ""}}, {{false, true}}, "True"},
      {"text field described as Integer",
       "BOOKS.DB",
       {{"Title", "Integer", "", ""}},
       {{false, true}},
       "True"},
      {"float field described as Integer",
       "BOOKS.DB",
       {{"Price", "Integer", "", ""}},
       {{false, false}},
       "False"},
      {"memo described as Blob(0,5)",
       "BOOKS.DB",
       {{"Notes", "Blob(0,5)", "", ""}},
       {{false, true}},
       "True"},
      {"memo described as Blob(0,0)",
       "BOOKS.DB",
       {{"Notes", "Blob(0,0)", "", ""}},
       {{false, false}},
       "False"},
      {"no fields described", "BOOKS.DB", {}, {}, "False"},
      {"missing table", "MISSING.DB", {{"Title", "String", "40", ""}}, {{false, false}}, "New"},
  };
  const Files before = Snapshot(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Run({{c.table, "B", c.fields, {}}}, true));
    EXPECT_EQ(check_->StateOf(0), c.state);
    std::vector<Flags> flags;
    for (const FieldDescription& f : check_->model().TableFields[0])
      flags.push_back({f.Absent, f.Changed});
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// A field line the check cannot take (a String's size that is no number, a
// type word in another letter case) stops the check, and its plan, before
// anything is compared or touched, naming the line.
TEST_F(StructureCheckTest, FieldLinesTheCheckCannotTakeStopItNamingTheLine) {
  MakeTable(dir_, "BOOKS.DB", {F("Title", FieldType::kAlpha, 40)}, 0);
  struct Case {
    const char* type;
    const char* size;
    std::string error;  // after "structure: DESCRIPTION, line 5: "
  };
  const Case cases[] = {
      {"String", "",
       "field \"Title\": size \"\" in columns 53-57; a String's size is a number "
       "from 1 to 255"},
      {"String", "4x",
       "field \"Title\": size \"4x\" in columns 53-57; a String's size is a "
       "number from 1 to 255"},
      {"string", "40",
       "field \"Title\": unknown type \"string\" in columns 42-51; expected "
       "String, SmallInt, Integer, Boolean, Date, Time, AutoInc, Blob(0,0) or "
       "Blob(0,5)"},
  };
  const Files before = Snapshot(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    for (bool plan : {false, true}) {
      const std::vector<Desc> d = {{"BOOKS.DB", "B", {{"Title", c.type, c.size, ""}}, {}}};
      std::string error = "no error";
      try {
        RunFile(WriteDescription(d), plan);
      } catch (const EStructureError& e) {
        error = e.what();
      }
      EXPECT_EQ(error, root_ + "/bookdb.ini, line 5: " + c.error);
      EXPECT_EQ(Snapshot(dir_), before);
    }
  }
}

// ---------------------------------------------------------------------------
// Alteration.

TEST_F(StructureCheckTest, AlterationsCarryValuesOver) {
  const std::string kLong = "The Long Title That Fills Forty Columns!";  // 40 characters
  const std::vector<pdx::FieldDef> kSeries = {F("ID", FieldType::kAutoInc),
                                              F("Title", FieldType::kAlpha, 40),
                                              F("Notes", FieldType::kMemo)};
  const std::vector<pdx::Record> kSeriesRecords = {
      {Null(), S("Foundation"), S("first")},
      {Null(), Null(), S("second")},
      {Null(), S(kLong), Null()},
  };
  struct Case {
    const char* name;
    int index;
    std::vector<pdx::FieldDef> fields;
    std::vector<pdx::Record> records;
    std::vector<Col> described;
    Lines sql;
    std::string schema;
    Lines dump;
  };
  const Case cases[] = {
      {"a text field grows; an absent field is added",
       3,
       kSeries,
       kSeriesRecords,
       {{"ID", "AutoInc", "", "*"},
        {"Title", "String", "60", ""},
        {"Volumes", "SmallInt", "", ""},
        {"Notes", "Blob(0,0)", "", ""}},
       {R"(Alter Table "SERIES.DB" )", R"( Drop "SERIES.DB"."Title", )", " ADD ",
        R"("SERIES.DB"."Title" CHAR(60))", ",", " ADD ", R"("SERIES.DB"."Volumes" SmallInt)"},
       "ID:+ Notes:M Title:A60 Volumes:S",
       {"ID=1 Notes=first Title=Foundation Volumes=", "ID=2 Notes=second Title= Volumes=",
        "ID=3 Notes= Title=" + kLong + " Volumes="}},
      {"a text field shrinks: longer values are cut",
       0,
       kSeries,
       kSeriesRecords,
       {{"ID", "AutoInc", "", "*"}, {"Title", "String", "5", ""}, {"Notes", "Blob(0,0)", "", ""}},
       {R"(Alter Table "SERIES.DB" )", R"( Drop "SERIES.DB"."Title", )", " ADD ",
        R"("SERIES.DB"."Title" CHAR(5))"},
       "ID:+ Notes:M Title:A5",
       {"ID=1 Notes=first Title=Found", "ID=2 Notes=second Title=", "ID=3 Notes= Title=The L"}},
      {"only absent fields: ADD items alone, values kept",
       0,
       {F("ID", FieldType::kLong), F("Title", FieldType::kAlpha, 20)},
       {{I(1), S("Dune")}, {I(2), S("Emma")}},
       {{"ID", "Integer", "", "*"},
        {"Year", "SmallInt", "", ""},
        {"Title", "String", "20", ""},
        {"Isbn", "String", "13", ""}},
       {R"(Alter Table "SERIES.DB" )", " ADD ", R"("SERIES.DB"."Year" SmallInt)", ",", " ADD ",
        R"("SERIES.DB"."Isbn" CHAR(13))"},
       "ID:I Title:A20 Year:S Isbn:A13",
       {"ID=1 Title=Dune Year= Isbn=", "ID=2 Title=Emma Year= Isbn="}},
      {"an empty table",
       0,
       {F("Title", FieldType::kAlpha, 20)},
       {},
       {{"Title", "String", "30", ""}},
       {R"(Alter Table "SERIES.DB" )", R"( Drop "SERIES.DB"."Title", )", " ADD ",
        R"("SERIES.DB"."Title" CHAR(30))"},
       "Title:A30",
       {}},
      // Changed by its type alone; the numbers come over through the copy.
      {"a text field described as Integer",
       0,
       {F("ID", FieldType::kLong), F("Code", FieldType::kAlpha, 10)},
       {{I(1), S("12")}, {I(2), Null()}, {I(3), S("-7")}},
       {{"ID", "Integer", "", "*"}, {"Code", "Integer", "", ""}},
       {R"(Alter Table "SERIES.DB" )", R"( Drop "SERIES.DB"."Code", )", " ADD ",
        R"("SERIES.DB"."Code" Integer)"},
       "ID:I Code:I",
       {"ID=1 Code=12", "ID=2 Code=", "ID=3 Code=-7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    std::vector<Desc> d = Fillers(c.index);
    for (const Desc& f : d) MakeTable(dir_, f.name, {F("N", FieldType::kLong)}, 0);
    MakeTable(dir_, "SERIES.DB", c.fields, 1, c.records);
    d.push_back({"SERIES.DB", "S", c.described, {}});

    ASSERT_TRUE(Run(d));
    EXPECT_EQ(check_->StateOf(c.index), "True");
    ASSERT_EQ(turn_sql_.size(), static_cast<size_t>(c.index + 1));
    EXPECT_EQ(turn_sql_[c.index], c.sql);
    EXPECT_EQ(Schema(dir_, "SERIES.DB"), c.schema);
    EXPECT_EQ(Dump(dir_, "SERIES.DB"), c.dump);
    EXPECT_EQ(pdx::CheckTable(dir_, "SERIES.DB"), Lines{});
    EXPECT_EQ(Names(Snapshot(dir_)), Names(Without(Snapshot(dir_), "TmpBase")));
  }
}

// When anything fails after the copies were made, the table's files are
// put back as they were and the error reaches the caller unchanged.  The
// copies stay, named after the table's index.  A value the re-defined field
// cannot take is found before anything is copied or changed.
TEST_F(StructureCheckTest, FailedAlterationLeavesTheTableAsItWas) {
  struct Case {
    const char* name;
    int index;
    std::vector<Col> described;
    std::string error;
    bool copied = true;
  };
  const std::vector<Col> kKept = {
      {"ID", "Integer", "", "*"}, {"Notes", "Blob(0,0)", "", ""}, {"Shelf", "SmallInt", "", ""}};
  auto with = [&](Col c) {
    std::vector<Col> v = kKept;
    v.push_back(c);
    return v;
  };
  const Case cases[] = {
      {"a value the new type cannot take", 3, with({"Code", "Integer", "", ""}),
       "database: Invalid value for field 'Code': record ID=2 of SERIES.DB holds \"abc\", which "
       "the field re-defined as Integer cannot take; the structure check changed nothing (bookdb "
       "check --plan lists the values that cannot be carried over)",
       false},
      {"a column the engine refuses, in the eleventh turn", 10, with({"SHELF", "Integer", "", ""}),
       "database: duplicate column \"SHELF\""},
      {"a name in another letter case is added beside its namesake", 0,
       with({"code", "String", "10", ""}), "database: duplicate column \"code\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    std::vector<Desc> d = Fillers(c.index);
    for (const Desc& f : d) MakeTable(dir_, f.name, {F("N", FieldType::kLong)}, 0);
    MakeTable(dir_, "SERIES.DB",
              {F("ID", FieldType::kLong), F("Code", FieldType::kAlpha, 10),
               F("Notes", FieldType::kMemo), F("Shelf", FieldType::kShort)},
              1,
              {{I(1), S("12"), S("a note"), I(4)},
               {I(2), S("abc"), Null(), I(5)},
               {I(3), S("7"), S("x"), I(4)}});
    AddIndex(dir_, "SERIES.DB", "BYCODE", {"Code"}, true);  // goes with a dropped Code
    AddIndex(dir_, "SERIES.DB", "Shelf", {"Shelf"}, false);
    d.push_back({"SERIES.DB", "S", c.described, {}});
    const Files before = Snapshot(dir_);

    EXPECT_EQ(RunError(d), c.error);
    const Files after = Snapshot(dir_);
    EXPECT_EQ(Without(after, "TmpBase"), before);
    Files family = Without(before, "F");
    ASSERT_EQ(Names(family), (Lines{"SERIES.DB", "SERIES.MB", "SERIES.PX", "SERIES.X04",
                                    "SERIES.XG0", "SERIES.Y04", "SERIES.YG0"}));
    const std::string copy = "TmpBase" + std::to_string(c.index);
    Files copies;
    for (const auto& [name, bytes] : family) {
      if (c.copied) copies[copy + name.substr(name.find('.'))] = bytes;
    }
    EXPECT_EQ(Without(after, "SERIES").size(), before.size() - family.size() + copies.size());
    for (const auto& [name, bytes] : copies) {
      SCOPED_TRACE(name);
      ASSERT_EQ(after.count(name), 1u);
      EXPECT_TRUE(after.at(name) == bytes);
    }
  }
}

// A table whose re-defined records would not fit in its format (65535
// blocks, here lowered to 2 so that 200 records stand in for millions) is
// refused with the engine's message before its files change.
TEST_F(StructureCheckTest, TableTooLargeForItsNewStructureIsRefusedUntouched) {
  std::vector<pdx::Record> records;
  for (int i = 1; i <= 200; ++i) records.push_back({I(i), S("title " + std::to_string(i))});
  MakeTable(dir_, "BIG.DB", {F("ID", FieldType::kLong), F("Title", FieldType::kAlpha, 20)}, 1,
            records);
  AddIndex(dir_, "BIG.DB", "BYTITLE", {"Title"}, true);
  const Files before = Snapshot(dir_);
  // 204-byte records: 80 to a 16 KiB block, 160 in two blocks.
  pdx::SetBlockLimit(2);
  const std::string error = RunError({{"BIG.DB",
                                       "B",
                                       {{"ID", "Integer", "", "*"}, {"Title", "String", "200", ""}},
                                       Lines{"BYTITLE=Title"}}});
  pdx::ResetBlockLimit();
  EXPECT_NE(error.find("database: "), std::string::npos) << error;
  EXPECT_NE(error.find("BIG.DB: too large for its format: 200 records of 204 bytes"),
            std::string::npos)
      << error;
  EXPECT_EQ(Without(Snapshot(dir_), "TmpBase"), before);
  EXPECT_TRUE(pdx::CheckTable(dir_, "BIG.DB").empty());
}

// A table named without an extension has its own entries copied, not the
// whole directory.  The comparison finds such a table by an entry of the
// bare name; the engine opens its .DB.
TEST_F(StructureCheckTest, NameWithoutDotCopiesOnlyItsOwnEntries) {
  MakeTable(dir_, "SERIES.DB", {F("ID", FieldType::kLong), F("Title", FieldType::kAlpha, 20)}, 1,
            {{I(1), S("Dune")}, {I(2), S("Emma")}});
  MakeTable(dir_, "SERIESX.DB", {F("ID", FieldType::kLong), F("Title", FieldType::kAlpha, 20)}, 1,
            {{I(1), S("Other")}, {I(2), S("Table")}});
  MakeTable(dir_, "OTHER.DB", {F("ID", FieldType::kLong)}, 1, {{I(9)}});
  std::ofstream(dir_ + "/SERIES") << "marker";
  fs::create_directory(dir_ + "/archive");
  const Files before = Snapshot(dir_);

  ASSERT_TRUE(
      Run({{"SERIES", "S", {{"ID", "Integer", "", "*"}, {"Title", "String", "30", ""}}, {}}}));
  EXPECT_EQ(check_->StateOf(0), "True");
  EXPECT_EQ(Dump(dir_, "SERIES.DB"), (Lines{"ID=1 Title=Dune", "ID=2 Title=Emma"}));
  EXPECT_EQ(Schema(dir_, "SERIES.DB"), "ID:I Title:A30");
  const Files after = Snapshot(dir_);
  EXPECT_EQ(Without(Without(after, "SERIES."), "SERIES"),
            Without(Without(before, "SERIES."), "SERIES"));
  EXPECT_EQ(after.at("SERIES"), "marker");
  EXPECT_TRUE(after.at("SERIESX.DB") == before.at("SERIESX.DB"));
}

// A table described without an extension is kept by the engine as NAME.DB;
// the comparison finds it there, so that every later run sees it as it is:
// "False" while it matches, "True" once the description changes, and
// "False" again after the alteration.
TEST_F(StructureCheckTest, TableNamedWithoutExtensionIsFoundOnEveryLaterRun) {
  std::vector<Desc> d = {
      {"NODOT",
       "N",
       {{"ID", "Integer", "", "*"}, {"Name", "String", "20", ""}, {"Notes", "Blob(0,0)", "", ""}},
       Lines{"BYNAME=Name"}},
      {"WITH.DB", "W", {{"N", "Integer", "", ""}}, {}},
  };
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(check_->StateOf(0), "New");
  EXPECT_EQ(Schema(dir_, "NODOT.DB"), "ID:I Name:A20 Notes:M");
  {
    auto t = pdx::Table::Open(dir_, "NODOT.DB", true);
    t->Append({I(2), S("Emma"), S(std::string(300, 'n'))});
    t->Append({I(1), S("Dune"), Null()});
    t->Close();
  }
  const Lines rows = {"ID=1 Name=Dune Notes=", "ID=2 Name=Emma Notes=" + std::string(300, 'n')};
  const Lines names = Names(Snapshot(dir_));

  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(Run(d));
    EXPECT_EQ(check_->StateOf(0), "False");
    EXPECT_EQ(check_->StateOf(1), "False");
    EXPECT_EQ(Dump(dir_, "NODOT.DB"), rows);
    EXPECT_EQ(Indexes(dir_, "NODOT.DB"), (Lines{"BYNAME(Name) ci", "pk(ID)"}));
    EXPECT_EQ(Names(Snapshot(dir_)), names);
  }

  // The changed field is dropped and added again, at the end.
  d[0].fields[1].size = "30";
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(check_->StateOf(0), "True");
  EXPECT_EQ(Schema(dir_, "NODOT.DB"), "ID:I Notes:M Name:A30");
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(check_->StateOf(0), "False");
  EXPECT_EQ(Dump(dir_, "NODOT.DB"),
            (Lines{"ID=1 Notes= Name=Dune", "ID=2 Notes=" + std::string(300, 'n') + " Name=Emma"}));
  EXPECT_EQ(pdx::CheckTable(dir_, "NODOT.DB"), Lines{});
  EXPECT_EQ(Names(Snapshot(dir_)), names);
}

// A directory where a table is looked for counts as an existing table, and
// opening it says that it is a directory.
TEST_F(StructureCheckTest, DirectoryBearingATablesNameIsReportedAsADirectory) {
  fs::create_directory(dir_ + "/SHELF.DB");
  for (const char* name : {"SHELF.DB", "SHELF"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunError({{name, "S", {{"N", "Integer", "", ""}}, {}}}),
              "database: " + dir_ + "/SHELF.DB: is a directory, not a table");
    EXPECT_EQ(Names(Snapshot(dir_)), Lines{});
  }
}

// An alias that does not give the catalogue directory as its first setting
// stops the run, naming the alias, before anything is made: neither a
// directory from another setting's text nor tables in the current directory.
TEST_F(StructureCheckTest, AliasWithoutAPathStopsTheRunBeforeAnythingIsMade) {
  struct Case {
    const char* name;
    std::string settings;  // the alias's lines after [BooksDB]
    std::string error;
  };
  const Case cases[] = {
      {"another setting first", "TYPE=STANDARD\nLANGDRIVER=ancyrr\n",
       "database: alias BooksDB: has no PATH"},
      {"type only", "TYPE=STANDARD\n", "database: alias BooksDB: has no PATH"},
      {"empty path", "TYPE=STANDARD\nPATH=\nLANGDRIVER=ancyrr\n",
       "database: alias BooksDB: has an empty PATH"},
      {"blank path", "TYPE=STANDARD\nPATH=   \n", "database: alias BooksDB: has an empty PATH"},
  };
  const std::string cwd = root_ + "/cwd";
  fs::create_directory(cwd);
  const fs::path previous = fs::current_path();
  fs::current_path(cwd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root_ + "/pdx.conf", std::ios::binary | std::ios::trunc) << "[" << kAlias << "]\n"
                                                                           << c.settings;
    EXPECT_EQ(
        RunError({{"BOOKS.DB", "B", {{"N", "Integer", "", "*"}, {"M", "Blob(0,0)", "", ""}}, {}}}),
        c.error);
    EXPECT_TRUE(fs::is_empty(cwd));
    EXPECT_EQ(view_.steps, 0);
  }
  fs::current_path(previous);
  EXPECT_EQ(Names(Snapshot(dir_)), Lines{});
}

// ---------------------------------------------------------------------------
// Key and index rebuild.

TEST_F(StructureCheckTest, UnchangedTableIsSweptAndReKeyed) {
  MakeTable(dir_, "BOOKS.DB",
            {F("ID", FieldType::kLong), F("Title", FieldType::kAlpha, 20),
             F("Author", FieldType::kAlpha, 20)},
            0, {{I(2), S("b"), S("x")}, {I(1), S("a"), S("y")}});
  AddIndex(dir_, "BOOKS.DB", "BYTITLE", {"Title"}, false);
  AddIndex(dir_, "BOOKS.DB", "ByAuthor", {"Author"}, false);
  AddIndex(dir_, "BOOKS.DB", "KEEP", {"Author", "ID"}, false);
  for (const char* stray : {"TmpBase7.DB", "tmpbase3.px", "TmpBase", "NotTmpBase.DB"}) {
    std::ofstream(dir_ + "/" + stray) << "stray";
  }
  fs::create_directory(dir_ + "/TmpBaseDir");

  ASSERT_TRUE(Run(
      {{"BOOKS.DB",
        "B",
        {{"ID", "Integer", "", "*"}, {"Title", "String", "20", ""}, {"Author", "String", "20", ""}},
        Lines{"BYTITLE=Author;Title", " BYAUTHOR = Author "}}}));
  EXPECT_EQ(check_->StateOf(0), "False");
  EXPECT_EQ(Indexes(dir_, "BOOKS.DB"), (Lines{"BYAUTHOR(Author) ci", "BYTITLE(Author;Title) ci",
                                              "KEEP(Author;ID)", "pk(ID)"}));
  EXPECT_EQ(Dump(dir_, "BOOKS.DB"), (Lines{"ID=1 Title=a Author=y", "ID=2 Title=b Author=x"}));
  EXPECT_EQ(pdx::CheckTable(dir_, "BOOKS.DB"), Lines{});
  Files files = Snapshot(dir_);
  EXPECT_EQ(Without(files, "BOOKS."), (Files{{"NotTmpBase.DB", "stray"}}));
  EXPECT_TRUE(fs::is_directory(dir_ + "/TmpBaseDir"));
}

// A second run over what the first one made finds nothing to do: every
// table is "False", no record changes, keys and indexes are as described.
TEST_F(StructureCheckTest, SecondRunChangesNothing) {
  const std::vector<Desc> d = {
      {"ALLTYPES.DB",
       A("Все типы"),
       {{"S", "String", "20", "*"},
        {"SI", "SmallInt", "", ""},
        {"I", "Integer", "", ""},
        {"B", "Boolean", "", ""},
        {"D", "Date", "", ""},
        {"T", "Time", "", ""},
        {"AI", "AutoInc", "", ""},
        {"M", "Blob(0,0)", "", ""},
        {"G", "Blob(0,5)", "", ""}},
       Lines{"BYI=I", "BYSID=SI;D"}},
      // The key fields are not the leading ones: the key moves them first.
      {"LINKS.DB",
       A("Связи"),
       {{"A", "Integer", "", "*"}, {"Note", "String", "10", ""}, {"B", "String", "10", "*"}},
       Lines{"BYNOTE=Note"}},
      // A key mark other than "*" makes no key.
      {"PLAIN.DB", "P", {{"Text", "String", "5", "x"}}, {}},
  };
  ASSERT_TRUE(Run(d));
  {
    auto t = pdx::Table::Open(dir_, "ALLTYPES.DB", true);
    t->Append({S("b"), I(2), I(-5), I(1), I(738000), I(3600000), Null(), S("memo"), S("\x89PNG")});
    t->Append({S("a"), I(1), I(7), I(0), Null(), Null(), Null(), Null(), Null()});
    t->Close();
    auto l = pdx::Table::Open(dir_, "LINKS.DB", true);
    l->Append({I(2), S("x"), S("q")});
    l->Append({I(1), S("y"), S("r")});
    l->Close();
  }
  const Lines tables = {"ALLTYPES.DB", "LINKS.DB", "PLAIN.DB"};
  std::map<std::string, Lines> dumps;
  for (const std::string& t : tables) dumps[t] = Dump(dir_, t);

  // Keys and indexes as described are not built again: the second run
  // syncs and renames nothing.
  pdx::test::TripEnv counter;
  counter.Arm(pdx::test::TripEnv::kSync | pdx::test::TripEnv::kRename, 0,
              pdx::test::TripEnv::Action::kFail);
  ASSERT_TRUE(RunFile(WriteDescription(d), false, &counter));
  EXPECT_EQ(counter.seen(), 0);
  EXPECT_EQ(view_.built, Lines{});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(tables[i]);
    EXPECT_EQ(check_->StateOf(i), "False");
    EXPECT_EQ(Dump(dir_, tables[i]), dumps[tables[i]]);
    EXPECT_EQ(pdx::CheckTable(dir_, tables[i]), Lines{});
  }
  EXPECT_EQ(Schema(dir_, "ALLTYPES.DB"), "S:A20 SI:S I:I B:L D:D T:T AI:+ M:M G:G");
  EXPECT_EQ(Schema(dir_, "LINKS.DB"), "A:I B:A10 Note:A10");
  EXPECT_EQ(Indexes(dir_, "ALLTYPES.DB"), (Lines{"BYI(I) ci", "BYSID(SI;D) ci", "pk(S)"}));
  EXPECT_EQ(Indexes(dir_, "LINKS.DB"), (Lines{"BYNOTE(Note) ci", "pk(A;B)"}));
  EXPECT_EQ(Indexes(dir_, "PLAIN.DB"), Lines{});
  EXPECT_EQ(view_.statuses, (Lines{A("Все типы"), A("Связи"), "P"}));
}

// The plan marks "(changes)" exactly the keys and indexes the check then
// builds: those the table does not have as described, and, in a table the
// check alters, those over a field its ALTER drops and adds again.
TEST_F(StructureCheckTest, PlanAndCheckAgreeOnTheKeysAndIndexesBuilt) {
  const Desc described = {
      "BOOKS.DB",
      "B",
      {{"ID", "Integer", "", "*"}, {"Title", "String", "20", ""}, {"Author", "String", "20", ""}},
      Lines{"BYTITLE=Title", "BYAUTHOR=Author"}};
  struct Case {
    const char* name;
    std::function<void(Desc*)> change;  // of the description
    std::function<void()> make;         // what the table has besides its key
    Lines built;
  };
  const Case cases[] = {
      {"as described",
       nullptr,
       [&] {
         AddIndex(dir_, "BOOKS.DB", "BYTITLE", {"Title"}, true);
         AddIndex(dir_, "BOOKS.DB", "ByAuthor", {"Author"}, true);
       },
       {}},
      {"one index missing, one not case-insensitive",
       nullptr,
       [&] { AddIndex(dir_, "BOOKS.DB", "BYTITLE", {"Title"}, false); },
       {"index BYTITLE", "index BYAUTHOR"}},
      {"one index on other fields",
       nullptr,
       [&] {
         AddIndex(dir_, "BOOKS.DB", "BYTITLE", {"Title", "Author"}, true);
         AddIndex(dir_, "BOOKS.DB", "BYAUTHOR", {"Author"}, true);
       },
       {"index BYTITLE"}},
      {"a key on other fields",
       [](Desc* d) { d->fields[1].key = "*"; },
       [&] {
         AddIndex(dir_, "BOOKS.DB", "BYTITLE", {"Title"}, true);
         AddIndex(dir_, "BOOKS.DB", "BYAUTHOR", {"Author"}, true);
       },
       {"primary key ID;Title"}},
      {"altered: the index over the widened field goes with it",
       [](Desc* d) { d->fields[1].size = "30"; },
       [&] {
         AddIndex(dir_, "BOOKS.DB", "BYTITLE", {"Title"}, true);
         AddIndex(dir_, "BOOKS.DB", "BYAUTHOR", {"Author"}, true);
       },
       {"index BYTITLE"}},
      {"altered: a key field re-typed takes the key with it",
       [](Desc* d) { d->fields[0].type = "SmallInt"; },
       [&] {
         AddIndex(dir_, "BOOKS.DB", "BYTITLE", {"Title"}, true);
         AddIndex(dir_, "BOOKS.DB", "BYAUTHOR", {"Author"}, true);
       },
       {"primary key ID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    MakeTable(dir_, "BOOKS.DB",
              {F("ID", FieldType::kLong), F("Title", FieldType::kAlpha, 20),
               F("Author", FieldType::kAlpha, 20)},
              1, {{I(1), S("a"), S("y")}, {I(2), S("b"), S("x")}});
    c.make();
    Desc d = described;
    if (c.change) c.change(&d);
    ASSERT_TRUE(Run({d}, true));
    const CheckPlan plan = MakePlan(*check_, session_, kAlias);
    Lines planned;
    if (plan.tables[0].key_changes) planned.push_back("primary key " + check_->KeyFields(0));
    for (const PlannedIndex& i : plan.tables[0].indexes) {
      if (i.changes) planned.push_back("index " + i.name);
    }
    EXPECT_EQ(planned, c.built);
    ASSERT_TRUE(Run({d}));
    EXPECT_EQ(view_.built, c.built);
    EXPECT_EQ(pdx::CheckTable(dir_, "BOOKS.DB"), Lines{});
  }
}

// ---------------------------------------------------------------------------
// The run.

TEST_F(StructureCheckTest, CheckOnlyShowsCaptionsAndTouchesNothing) {
  MakeTable(dir_, "SAME.DB", {F("N", FieldType::kLong)}, 0, {{I(1)}});
  MakeTable(dir_, "DIFF.DB", {F("N", FieldType::kLong)}, 0, {{I(1)}});
  std::ofstream(dir_ + "/TmpBase0.DB") << "stray";
  const Files before = Snapshot(dir_);

  ASSERT_TRUE(Run({{"SAME.DB", A("Тот же"), {{"N", "Integer", "", "*"}}, Lines{"BYN=N"}},
                   {"DIFF.DB", A("Другой"), {{"N", "SmallInt", "", ""}}, {}},
                   {"NEW.DB", A("Новый"), {{"N", "Integer", "", ""}}, {}}},
                  true));
  EXPECT_EQ(Snapshot(dir_), before);
  EXPECT_EQ(view_.statuses, (Lines{A("Тот же"), A("Другой"), A("Новый")}));
  EXPECT_EQ(view_.maxima, std::vector<int>{3});
  EXPECT_EQ(view_.positions, (std::vector<int>{0, 0}));
  EXPECT_EQ(view_.steps, 3);
  EXPECT_EQ(view_.messages, Lines{});
  EXPECT_EQ(check_->StateOf(0), "False");
  EXPECT_EQ(check_->StateOf(1), "True");
  EXPECT_EQ(check_->StateOf(2), "New");
}

TEST_F(StructureCheckTest, MissingDescriptionFile) {
  MakeTable(dir_, "BOOKS.DB", {F("N", FieldType::kLong)}, 0);
  const Files before = Snapshot(dir_);
  const std::string path = root_ + "/nothing.ini";
  EXPECT_FALSE(RunFile(path));
  EXPECT_EQ(view_.messages, Lines{"File Not Found - " + path});
  EXPECT_EQ(view_.statuses, Lines{});
  EXPECT_EQ(view_.steps, 0);
  EXPECT_EQ(Snapshot(dir_), before);
}

TEST_F(StructureCheckTest, DescriptionWithoutTables) {
  EXPECT_TRUE(Run({}));
  EXPECT_EQ(view_.maxima, std::vector<int>{0});
  EXPECT_EQ(view_.steps, 0);
  EXPECT_EQ(view_.statuses, Lines{});
  EXPECT_EQ(view_.messages, Lines{});
}

// The alias's path is taken whole, however long, and a missing last level
// is made.
TEST_F(StructureCheckTest, LongCataloguePathIsTakenWholeAndCreated) {
  const std::string parent = root_ + "/" + std::string(100, 'a') + "/" + std::string(100, 'b') +
                             "/" + std::string(100, 'c');
  fs::create_directories(parent);
  const std::string dir = parent + "/catalogue";
  ASSERT_GT(dir.size(), 260u);
  SetPath(dir);
  ASSERT_TRUE(Run({{"BOOKS.DB", "B", {{"N", "Integer", "", "*"}}, {}}}));
  EXPECT_EQ(check_->DatabaseDir(), dir);
  EXPECT_EQ(Schema(dir, "BOOKS.DB"), "N:I");
  EXPECT_EQ(Indexes(dir, "BOOKS.DB"), Lines{"pk(N)"});
}

// A damaged table is never altered, re-keyed or given its indexes again: the
// run stops while it compares the tables, as it opens the table for writing,
// with the engine's message naming the file and the fault and the command
// that repairs the table, before any table is touched (no copies either).
// A damaged table its turn would leave alone stops the run too: the fill
// refuses the same tables.
TEST_F(StructureCheckTest, DamagedTableStopsTheRunUntouched) {
  // SERIES: ID Long (key), Code A10, Notes M10 (no leader), Shelf Short: 26
  // bytes, 78 to a 2048-byte block; 200 records fill three blocks.
  constexpr size_t kNotes = 14;
  const std::vector<Col> kAsItIs = {{"ID", "Integer", "", "*"},
                                    {"Code", "String", "10", ""},
                                    {"Notes", "Blob(0,0)", "", ""},
                                    {"Shelf", "SmallInt", "", ""}};
  std::vector<Col> widened = kAsItIs;
  widened[1].size = "20";
  std::vector<Col> unkeyed = kAsItIs;
  unkeyed[0].key = "";
  // The offset of the first block of the chain in `db`.
  auto first_block = [](const std::string& db) {
    return pdx::test::GetU16(db.data() + 2) +
           (pdx::test::GetU16(db.data() + 0x0E) - 1) * size_t{2048};
  };
  struct Case {
    const char* name;
    std::function<void(std::string* db)> damage;
    std::vector<Col> described;
    std::optional<Lines> indexes;
    std::string error;  // after "database: <dir>/SERIES.DB: "
  };
  const Case cases[] = {
      {"first-block pointer 0, altered",
       [](std::string* db) { pdx::test::PutU16(db->data() + 0x0E, 0); }, widened, std::nullopt,
       "header names block 3 as the last block, the chain ends at 0"},
      {"chain loops, re-keyed",
       [&](std::string* db) {
         pdx::test::PutU16(db->data() + first_block(*db), pdx::test::GetU16(db->data() + 0x0E));
       },
       kAsItIs, std::nullopt, "block chain loops at block 1"},
      {"record count disagrees, indexes built again",
       [](std::string* db) { pdx::test::PutU32(db->data() + 0x06, 150); }, unkeyed,
       Lines{"BYCODE=Code"}, "wrong record count: header says 150, blocks hold 200"},
      // Record 2's: the comparison's open reads the first record.
      {"dangling BLOB, altered",
       [&](std::string* db) {
         pdx::test::PutU32(db->data() + first_block(*db) + 6 + 26 + kNotes, 0x1000FF);
       },
       widened, std::nullopt, "record 2, field Notes: dangling BLOB reference"},
      {"damaged, its turn leaving it alone",
       [](std::string* db) { pdx::test::PutU16(db->data() + 0x0E, 0); }, unkeyed, std::nullopt,
       "header names block 3 as the last block, the chain ends at 0"},
      {"cut inside its last block",
       [](std::string* db) { db->resize(db->size() - 2048 + 6 + 10 * 26); }, kAsItIs, std::nullopt,
       "the file ends inside block 3, before the end of its records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    MakeTable(dir_, "F0.DB", {F("N", FieldType::kLong)}, 0);
    std::vector<pdx::Record> records;
    for (int n = 1; n <= 200; ++n) {
      records.push_back({I(n), S("c" + std::to_string(n)), S(n <= 2 ? "a note" : ""), I(n % 7)});
    }
    MakeTable(dir_, "SERIES.DB",
              {F("ID", FieldType::kLong), F("Code", FieldType::kAlpha, 10),
               F("Notes", FieldType::kMemo), F("Shelf", FieldType::kShort)},
              1, records);
    std::string db = ReadBytes(dir_ + "/SERIES.DB");
    c.damage(&db);
    std::ofstream(dir_ + "/SERIES.DB", std::ios::binary | std::ios::trunc) << db;
    ASSERT_FALSE(pdx::CheckTable(dir_, "SERIES.DB").empty());
    const Files before = Snapshot(dir_);

    std::vector<Desc> d = {{"F0.DB", "F", {{"N", "Integer", "", ""}}, {}},
                           {"SERIES.DB", "S", c.described, c.indexes}};
    const std::string error = RunError(d);
    const std::string prefix = "database: " + dir_ + "/SERIES.DB: " + c.error;
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    // The message ends with the command that repairs the table.
    const std::string advice = " (to repair the table, run: pdx repair " + dir_ + " SERIES.DB)";
    EXPECT_EQ(error.substr(error.size() - std::min(error.size(), advice.size())), advice) << error;
    EXPECT_EQ(view_.statuses, Lines{}) << "a table's turn began";
    EXPECT_TRUE(Snapshot(dir_) == before) << "the catalogue changed";
  }
}

// A table name that breaks the engine's rule for table names (one that
// could lead out of the catalogue directory among them) stops the run
// before anything is made, the directory included.
TEST_F(StructureCheckTest, InvalidTableNameStopsTheRun) {
  struct Case {
    const char* name;
    const char* why;
  };
  const char kSlash[] = "a table name holds no \"/\" or \"\\\"";
  const char kControl[] = "a table name holds no control characters";
  const char kDot[] = "only the extension .DB may follow a dot";
  const Case cases[] = {
      {"../ESCAPE.DB", kSlash}, {"..\\ESCAPE.DB", kSlash},  {"..", kDot},
      {"BAD\x01.DB", kControl}, {"BAD\tNAME.DB", kControl}, {".X", "nothing before its dot"},
      {"A.B.DB", kDot},         {"BOOKS.TXT", kDot},
  };
  const std::string missing = root_ + "/missing";
  SetPath(missing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunError({{"FIRST.DB", "F", {{"N", "Integer", "", ""}}, {}},
                        {c.name, "X", {{"N", "Integer", "", ""}}, {}}}),
              std::string("structure: Invalid table name in the description: \"") + c.name +
                  "\" (" + c.why + ")");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(view_.statuses, Lines{});
  }
}

}  // namespace
}  // namespace structure
