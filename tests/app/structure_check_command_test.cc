// The structure check as the window runs it (Button3): what a completed
// check leaves in the window, what a check ending in an error leaves, and a
// catalogue brought into line with its description.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "platform/ui/caption.h"
#include "structure/structure_check.h"
#include "tests/app/app_test_util.h"

namespace {

// What the message of a missing alias adds: how to define it.
const std::string kHowToDefine =
    "; to define it, run \"pdx alias add BooksDB DIR\", or write there the lines \"[BooksDB]\", "
    "\"TYPE=STANDARD\" and \"PATH=DIR\" (DIR: the catalogue's directory)";

using app_test::AppTest;
using app_test::DemoDescription;
using app_test::Description;
using app_test::ReadTable;
using text::A;

// A check that returns, whether the description file was there or not,
// leaves an empty bar, "Ok." and the fill enabled; a second one does the same.
struct CompletedCase {
  const char* name;
  std::function<void(AppTest*)> prepare;
  std::vector<std::string> boxes;  // the texts of the boxes each check shows
  int maximum;                     // the bar's maximum afterwards
};

class CompletedCheckTest : public AppTest, public testing::WithParamInterface<CompletedCase> {};
void PrintTo(const CompletedCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(CompletedCheckTest, LeavesOkAnEmptyBarAndTheFillEnabled) {
  const CompletedCase& c = GetParam();
  c.prepare(this);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("check " + std::to_string(round));
    boxes_.clear();
    ClickCheck();
    std::vector<std::string> texts;
    for (const ui::MessageEvent& e : boxes_) {
      EXPECT_EQ(e.kind, ui::MessageKind::kMessage);
      texts.push_back(e.text);
    }
    EXPECT_EQ(texts, c.boxes);
    EXPECT_EQ(Status(), "Ok.");
    EXPECT_EQ(form_->ProgressBar1->value(), 0);
    EXPECT_EQ(form_->ProgressBar1->maximum(), c.maximum);
    EXPECT_TRUE(form_->Button1->isEnabled());
    EXPECT_TRUE(form_->Button3->isEnabled());
    EXPECT_EQ(EntriesStartingWith("TmpBase"), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Catalogues, CompletedCheckTest,
    testing::Values(CompletedCase{"demo", [](AppTest* app) { app->MakeDemoCatalogue(); }, {}, 3},
                    CompletedCase{
                        "empty_directory", [](AppTest*) {}, {"File Not Found - bookdb.ini"}, 100},
                    CompletedCase{"demo_without_description",
                                  [](AppTest* app) {
                                    app->MakeDemoCatalogue();
                                    std::filesystem::remove("bookdb.ini");
                                  },
                                  {"File Not Found - bookdb.ini"},
                                  100}),
    [](const testing::TestParamInfo<CompletedCase>& i) { return std::string(i.param.name); });

// The table captions in turn, then "Ok.": each table's caption is shown
// while it is worked on, never its name.
TEST_F(AppTest, CheckShowsEachTablesCaptionInTurn) {
  MakeDemoCatalogue();
  ClickCheck();
  EXPECT_EQ(form_->statuses_,
            (std::vector<std::string>{A("Книги"), A("Авторы книг"), A("Авторы")}));
  EXPECT_EQ(Status(), "Ok.");
}

// A check that ends with an error shows the error's message in the error
// report and nothing else; the window keeps what the run left in it: no
// "Ok.", the fill still disabled, the bar where the run stopped.
struct FailedCase {
  const char* name;
  std::function<void(AppTest*)> prepare;
  std::function<std::string(const std::string& dir)> message;
  std::string status;  // Label2 afterwards (cp1251)
  int position, maximum;
};

class FailedCheckTest : public AppTest, public testing::WithParamInterface<FailedCase> {};
void PrintTo(const FailedCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(FailedCheckTest, ShowsTheErrorAndLeavesTheWindowAsTheRunLeftIt) {
  const FailedCase& c = GetParam();
  c.prepare(this);
  ClickCheck();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_EQ(boxes_[0].text, c.message(dir_));
  EXPECT_EQ(Status(), c.status);
  EXPECT_EQ(form_->ProgressBar1->value(), c.position);
  EXPECT_EQ(form_->ProgressBar1->maximum(), c.maximum);
  EXPECT_FALSE(form_->Button1->isEnabled());
  EXPECT_TRUE(form_->Button3->isEnabled());
}

std::vector<app_test::DescribedTable> WithBadNewTableSecond() {
  std::vector<app_test::DescribedTable> d = DemoDescription();
  d.insert(
      d.begin() + 1,
      {"SERIES.DB", A("Серии"), {{"ID", "AutoInc", "", true}, {"id", "Integer", "", false}}, {}});
  return d;
}

// The demo description with SERIES.DB second, whose field block begins
// with its ruler written twice: the second one is read as a field line.
std::string WithDoubledRulerSecond() {
  std::vector<app_test::DescribedTable> d = DemoDescription();
  d.insert(d.begin() + 1, {"SERIES.DB", A("Серии"), {{"ID", "AutoInc", "", true}}, {}});
  std::string text = Description(d);
  const std::string ruler(62, '-');
  const size_t at = text.find(ruler + "\r\n", text.find("Table: SERIES.DB"));
  return text.insert(at, ruler + "\r\n");
}

// The demo catalogue with D.DB fourth: its field N holds the same value
// twice, and the description makes N its key.
void WithDuplicateKeyValuesFourth(AppTest* t) {
  t->MakeDemoCatalogue();
  const pdx::FieldDef n{"N", pdx::FieldType::kLong, 4};
  pdx::Table::Create(t->dir_, "D.DB", {n}, 0);
  auto table = pdx::Table::Open(t->dir_, "D.DB", true);
  table->Append({pdx::Value::Int(7)});
  table->Append({pdx::Value::Int(7)});
  table->Close();
  std::vector<app_test::DescribedTable> d = DemoDescription();
  d.push_back({"D.DB", A("Дубли"), {{"N", "Integer", "", true}}, {}});
  t->WriteFile("bookdb.ini", Description(d));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FailedCheckTest,
    testing::Values(
        FailedCase{"table_name_with_a_slash",
                   [](AppTest* app) {
                     app->MakeDemoCatalogue();
                     std::vector<app_test::DescribedTable> d = DemoDescription();
                     d[1].name = "../CR_AUTHORS.DB";
                     app->WriteFile("bookdb.ini", Description(d));
                   },
                   [](const std::string&) {
                     return std::string(
                         "Invalid table name in the description: \"../CR_AUTHORS.DB\" (a table "
                         "name holds no \"/\" or \"\\\")");
                   },
                   "Label2", 0, 100},
        FailedCase{"alias_missing_from_the_configuration",
                   [](AppTest* app) {
                     app->MakeDemoCatalogue();
                     app->WriteFile("pdx.conf", "[Other]\nTYPE=STANDARD\nPATH=/tmp\n");
                   },
                   [](const std::string& dir) {
                     return "alias BooksDB: not defined in " + dir + "/pdx.conf" + kHowToDefine;
                   },
                   "Label2", 0, 100},
        FailedCase{
            "no_alias_configuration",
            [](AppTest* app) { app->WriteFile("bookdb.ini", Description(DemoDescription())); },
            [](const std::string& dir) {
              return "alias BooksDB: no alias configuration at " + dir + "/pdx.conf" + kHowToDefine;
            },
            "Label2", 0, 100},
        // The first table's turn completes; the second's creation is refused,
        // naming the field as the description has it.
        FailedCase{"new_table_refused_in_the_second_turn",
                   [](AppTest* app) {
                     app->MakeDemoCatalogue();
                     app->WriteFile("bookdb.ini", Description(WithBadNewTableSecond()));
                   },
                   [](const std::string&) { return std::string("duplicate column \"id\""); },
                   A("Серии"), 1, 4},
        FailedCase{"ruler_read_as_a_field_line",
                   [](AppTest* app) {
                     app->MakeDemoCatalogue();
                     app->WriteFile("bookdb.ini", WithDoubledRulerSecond());
                   },
                   // Refused before any turn, naming the line read as a field line.
                   [](const std::string&) {
                     const std::string text = WithDoubledRulerSecond();
                     const std::string ruler(62, '-');
                     const size_t first = text.find(ruler, text.find("Table: SERIES.DB"));
                     const long line = std::count(text.begin(), text.begin() + first, '\n') + 2;
                     return "bookdb.ini, line " + std::to_string(line) + ": field \"" +
                            std::string(41, '-') +
                            "\": unknown type \"----------\" in columns 42-51; expected String, "
                            "SmallInt, Integer, Boolean, Date, Time, AutoInc, Blob(0,0) or "
                            "Blob(0,5)";
                   },
                   "Label2", 0, 100},
        // The key rebuild writes the table anew under another name; the
        // message names the table.
        FailedCase{"key_over_duplicate_values", WithDuplicateKeyValuesFourth,
                   [](const std::string&) { return std::string("D.DB: key violation"); },
                   A("Дубли"), 3, 4},
        FailedCase{
            "directory_bearing_a_tables_name",
            [](AppTest* app) {
              app->MakeDemoCatalogue();
              std::filesystem::create_directory("SERIES.DB");
              std::vector<app_test::DescribedTable> d = DemoDescription();
              d.push_back({"SERIES.DB", A("Серии"), {{"ID", "AutoInc", "", true}}, {}});
              app->WriteFile("bookdb.ini", Description(d));
            },
            [](const std::string& dir) { return dir + "/SERIES.DB: is a directory, not a table"; },
            "Label2", 0, 100},
        FailedCase{"alias_without_a_path",
                   [](AppTest* app) {
                     app->MakeDemoCatalogue();
                     app->WriteFile("pdx.conf", "[BooksDB]\nTYPE=STANDARD\nLANGDRIVER=ancyrr\n");
                   },
                   [](const std::string&) { return std::string("alias BooksDB: has no PATH"); },
                   "Label2", 0, 100},
        FailedCase{
            "alias_with_an_empty_path",
            [](AppTest* app) {
              app->MakeDemoCatalogue();
              app->WriteFile("pdx.conf", "[BooksDB]\nTYPE=STANDARD\nPATH=\n");
            },
            [](const std::string&) { return std::string("alias BooksDB: has an empty PATH"); },
            "Label2", 0, 100},
        // An alteration that takes the BLOBs across whole needs the .MB.
        FailedCase{"blob_file_missing",
                   [](AppTest* app) {
                     app->MakeDemoCatalogue();
                     std::filesystem::remove("books.MB");
                     std::vector<app_test::DescribedTable> d = DemoDescription();
                     d[0].fields.push_back({"Pages", "SmallInt", ""});
                     app->WriteFile("bookdb.ini", Description(d));
                   },
                   [](const std::string& dir) { return dir + "/books.MB: BLOB file is missing"; },
                   A("Книги"), 0, 3}),
    [](const testing::TestParamInfo<FailedCase>& i) { return std::string(i.param.name); });

// After a completed check, a failing one leaves the fill enabled and "Ok."
// in the status line.
TEST_F(AppTest, FailedCheckAfterACompletedOneKeepsTheFillEnabled) {
  MakeDemoCatalogue();
  ClickCheck();
  ASSERT_TRUE(boxes_.empty());
  WriteFile("pdx.conf", "[Other]\nPATH=/tmp\n");
  ClickCheck();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_EQ(Status(), "Ok.");
  EXPECT_TRUE(form_->Button1->isEnabled());
}

// One table described but missing, one whose field size differs and one
// that matches: the check creates the first, alters the second keeping its
// values, and leaves the third's records alone.
TEST_F(AppTest, CheckCreatesTheNewTableAndAltersTheChangedOne) {
  MakeDemoCatalogue();
  const app_test::TableContents books_before = ReadTable(dir_, "books.DB");
  const app_test::TableContents authors_before = ReadTable(dir_, "authors.DB");

  std::vector<app_test::DescribedTable> d = DemoDescription();
  d.erase(d.begin() + 1);                       // CR_AUTHORS.DB: not described, not touched
  d[0].fields[1] = {"Title", "String", "120"};  // books.DB: was 100 wide
  d.push_back({"SERIES.DB",
               A("Серии"),
               {{"ID", "AutoInc", "", true}, {"Name", "String", "60"}},
               {"BYNAME=Name"}});
  WriteFile("bookdb.ini", Description(d));

  ClickCheck();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(Status(), "Ok.");
  EXPECT_EQ(form_->statuses_, (std::vector<std::string>{A("Книги"), A("Авторы"), A("Серии")}));
  EXPECT_EQ(form_->ProgressBar1->maximum(), 3);
  EXPECT_EQ(form_->ProgressBar1->value(), 0);
  EXPECT_TRUE(form_->Button1->isEnabled());
  EXPECT_EQ(EntriesStartingWith("TmpBase"), std::vector<std::string>{});

  const app_test::TableContents books = ReadTable(dir_, "books.DB");
  EXPECT_EQ(books.fields[books.Field("Title")].size, 120);
  EXPECT_EQ(books.Texts("Title"), books_before.Texts("Title"));
  ASSERT_EQ(books.rows.size(), books_before.rows.size());
  for (size_t r = 0; r < books.rows.size(); ++r) {
    EXPECT_EQ(books.rows[r][books.Field("Year")], books_before.rows[r][books_before.Field("Year")]);
  }
  EXPECT_EQ(books.index_names, std::vector<std::string>{"BYTITLE"});

  const app_test::TableContents authors = ReadTable(dir_, "authors.DB");
  EXPECT_EQ(authors.rows, authors_before.rows);

  ASSERT_TRUE(Exists("SERIES.DB"));
  const app_test::TableContents series = ReadTable(dir_, "SERIES.DB");
  ASSERT_EQ(series.fields.size(), 2u);
  EXPECT_EQ(series.fields[0].name, "ID");
  EXPECT_EQ(series.fields[0].type, pdx::FieldType::kAutoInc);
  EXPECT_EQ(series.fields[1].name, "Name");
  EXPECT_EQ(series.fields[1].type, pdx::FieldType::kAlpha);
  EXPECT_EQ(series.fields[1].size, 60);
  EXPECT_TRUE(series.rows.empty());
  EXPECT_EQ(series.index_names, std::vector<std::string>{"BYNAME"});
}

// Another check is changing the catalogue (it holds the catalogue's check
// lock): the window's check says so in its error box, as the command line
// does, and changes nothing; once that one has ended, the check runs.
TEST_F(AppTest, CheckWhileAnotherCheckChangesTheCatalogueSaysItIsBusy) {
  MakeDemoCatalogue();
  std::vector<app_test::DescribedTable> d = DemoDescription();
  d[0].fields[2].size = "60";
  WriteFile("bookdb.ini", Description(d));
  const app_test::TableContents before = ReadTable(dir_, "books.DB");
  std::unique_ptr<pdx::File> other = structure::LockCatalogueForCheck(pdx::Env::Default(), dir_);
  ClickCheck();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_NE(boxes_[0].text.find("is busy: another structure check is changing it right now; "
                                "nothing was changed"),
            std::string::npos)
      << boxes_[0].text;
  const app_test::TableContents after = ReadTable(dir_, "books.DB");
  ASSERT_EQ(after.fields.size(), before.fields.size());
  for (size_t k = 0; k < after.fields.size(); ++k) {
    EXPECT_EQ(after.fields[k].size, before.fields[k].size) << after.fields[k].name;
  }
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_TRUE(EntriesStartingWith("TmpBase").empty());
  other.reset();
  ClickCheck();
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(Status(), "Ok.");
}

}  // namespace
