// bookdb check --plan: its counts of cut, unconvertible and emptied values
// checked against the data, the plan of a catalogue in line, a plan that
// changes nothing, and a plan followed by a check that does what it said.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/db/session.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "structure/structure_check.h"
#include "tests/cli/cli_util.h"

namespace cli_test {
namespace {

using text::A;

QJsonObject ParseJson(const std::string& s) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(s), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                   << s;
  return doc.object();
}

std::string Str(const QJsonValue& v) {
  return v.toString().toStdString();
}

QJsonObject TableOf(const QJsonObject& plan, const std::string& name) {
  for (const QJsonValue& t : plan["tables"].toArray()) {
    if (text::SameText(Str(t.toObject()["table"]), name)) return t.toObject();
  }
  ADD_FAILURE() << "no table " << name << " in the plan";
  return {};
}

QJsonObject FieldOf(const QJsonObject& table, const std::string& name) {
  for (const QJsonValue& f : table["fields"].toArray()) {
    if (Str(f.toObject()["field"]) == name) return f.toObject();
  }
  ADD_FAILURE() << "no field " << name << " in the plan of " << Str(table["table"]);
  return {};
}

// A text an Integer field takes: blanks around an optionally signed whole
// number of 32 bits.
bool IsInteger32(const std::string& s) {
  const std::string t = text::Trim(s);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  return *end == '\0' && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
}

class PlanTest : public CliTest {
 protected:
  // The demo catalogue with its main authors filled, and books whose titles
  // are numbers, too large a number, blanks only, and a long main-author text.
  void MakeCatalogue() {
    MakeDemoCatalogue();
    ASSERT_EQ(Bookdb({"fill"}).status, 0);
    auto books = pdx::Table::Open(dir_, "books.DB", true);
    using pdx::Value;
    for (const char* title : {"1984", " 42 ", "-7", "99999999999", "   ", "12abc"}) {
      books->Append({Value::Null(), Value::Str(title), Value::Str(A("Оруэлл Дж.")), Value::Null(),
                     Value::Null()});
    }
    books->Append({Value::Null(), Value::Str(A("Длинная")), Value::Str(std::string(45, 'x')),
                   Value::Int(2000), Value::Null()});
    books->Close();
  }
};

// Counts taken from the data by the test's own rules: a text longer than
// the new width is cut, a title that is no 32-bit integer cannot go to an
// Integer field, and nothing becomes empty; a number going to a narrow text
// field is cut as text.
TEST_F(PlanTest, CountsAgreeWithTheData) {
  MakeCatalogue();
  std::vector<DescribedTable> d = DemoDescription();
  d[0].fields[1].type = "Integer";  // Title: String(100) -> Integer
  d[0].fields[1].size = "";
  d[0].fields[2].size = "12";                // MainAuthor: String(50) -> String(12)
  d[0].fields[3] = {"Year", "String", "3"};  // Year: SmallInt -> String(3)
  d[0].fields.push_back({"Genre", "String", "30"});
  WriteFile("bookdb.ini", Description(d));

  const TableContents books = ReadTable(dir_, "books.DB");
  long long_authors = 0, bad_titles = 0, blank_titles = 0, years = 0;
  for (const std::string& s : books.Texts("MainAuthor")) long_authors += s.size() > 12;
  for (const std::string& s : books.Texts("Title")) {
    if (!s.empty() && text::Trim(s).empty())
      ++blank_titles;
    else if (!s.empty() && !IsInteger32(s))
      ++bad_titles;
  }
  for (const pdx::Record& r : books.rows) years += !r[books.Field("Year")].null;
  ASSERT_GT(long_authors, 0);
  ASSERT_GT(bad_titles, 0);
  ASSERT_GT(blank_titles, 0);

  const auto before = Snapshot(dir_);
  const RunResult r = Bookdb({"check", "--plan", "--json"});
  ASSERT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(Differences(before, Snapshot(dir_)), "");
  const QJsonObject plan = ParseJson(r.out);
  EXPECT_TRUE(plan["changes"].toBool());
  const QJsonObject t = TableOf(plan, "books.DB");
  EXPECT_EQ(Str(t["state"]), "True");
  EXPECT_EQ(Str(t["caption"]), "Книги");

  const QJsonObject title = FieldOf(t, "Title");
  EXPECT_EQ(Str(title["change"]), "changed");
  EXPECT_EQ(Str(title["stored"].toObject()["type"]), "String");
  EXPECT_EQ(title["stored"].toObject()["size"].toInt(), 100);
  EXPECT_EQ(Str(title["described"].toObject()["type"]), "Integer");
  EXPECT_EQ(title["unconvertible"].toInt(), bad_titles);
  EXPECT_EQ(title["emptied"].toInt(), blank_titles);
  EXPECT_EQ(title["cut"].toInt(), 0);

  const QJsonObject author = FieldOf(t, "MainAuthor");
  EXPECT_EQ(author["described"].toObject()["size"].toInt(), 12);
  EXPECT_EQ(author["cut"].toInt(), long_authors);
  EXPECT_EQ(author["unconvertible"].toInt(), 0);

  const QJsonObject year = FieldOf(t, "Year");
  EXPECT_EQ(Str(year["stored"].toObject()["type"]), "SmallInt");
  EXPECT_EQ(year["cut"].toInt(), years);  // every year has four digits

  const QJsonObject genre = FieldOf(t, "Genre");
  EXPECT_EQ(Str(genre["change"]), "absent");
  EXPECT_TRUE(genre["stored"].isNull());

  // Fields as described are not listed; the other tables are as they were.
  EXPECT_EQ(t["fields"].toArray().size(), 4);
  EXPECT_EQ(Str(TableOf(plan, "CR_AUTHORS.DB")["state"]), "False");
  EXPECT_TRUE(TableOf(plan, "CR_AUTHORS.DB")["statements"].toArray().isEmpty());

  // The check itself stops at the first title it cannot carry over, and
  // puts the table back.
  const RunResult check = Bookdb({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find("Invalid value for field 'Title'"), std::string::npos) << check.err;
  EXPECT_EQ(ReadTable(dir_, "books.DB").Texts("Title"), books.Texts("Title"));
}

// A description that cuts every long title and makes the authors' birth
// days (all of them dates) a SmallInt: the plan says the check would stop at
// the authors, with the field, the count and the first values with their
// records; the check then changes nothing at all (the books before the
// authors included) and says why with the copy-back's error.
TEST_F(PlanTest, PlanSaysWhereTheCheckWouldStopAndTheCheckChangesNothing) {
  MakeDemoCatalogue();
  std::vector<DescribedTable> d = DemoDescription();
  d[0].fields[1].size = "20";                     // books' Title: cut
  d[2].fields[4] = {"BirthDay", "SmallInt", ""};  // "09.09.1828" ... go nowhere
  WriteFile("bookdb.ini", Description(d));
  const auto before = Snapshot(dir_);

  const RunResult text_plan = Bookdb({"check", "--plan"});
  ASSERT_EQ(text_plan.status, 3) << text_plan.err;
  for (const char* line :
       {"  the check would stop at this table: field BirthDay, 10 values cannot be carried over "
        "to SmallInt\n    record ID=1: \"09.09.1828\"\n    record ID=2: \"11.11.1821\"\n"
        "    record ID=3: \"06.06.1799\"\n    ...\n",
        "The check would stop at AUTHORS.DB before it changes anything: values there cannot be "
        "carried over.\n"}) {
    EXPECT_NE(text_plan.out.find(line), std::string::npos) << line << "\n" << text_plan.out;
  }
  // Only the authors stop it: the books' titles are cut, which goes.
  EXPECT_GT(text_plan.out.find("stop at this table"), text_plan.out.find("AUTHORS.DB ("));

  const RunResult json_plan = Bookdb({"check", "--plan", "--json"});
  ASSERT_EQ(json_plan.status, 3) << json_plan.err;
  const QJsonObject plan = ParseJson(json_plan.out);
  EXPECT_TRUE(text::SameText(Str(plan["stops_at"]), "authors.DB")) << json_plan.out;
  const QJsonObject birth = FieldOf(TableOf(plan, "authors.DB"), "BirthDay");
  EXPECT_EQ(birth["unconvertible"].toInt(), 10);
  const QJsonArray values = birth["unconvertible_values"].toArray();
  ASSERT_EQ(values.size(), 3);
  EXPECT_EQ(Str(values[0].toObject()["record"]), "record ID=1");
  EXPECT_EQ(Str(values[0].toObject()["value"]), "09.09.1828");
  EXPECT_TRUE(
      FieldOf(TableOf(plan, "books.DB"), "Title")["unconvertible_values"].toArray().isEmpty());
  EXPECT_EQ(Differences(before, Snapshot(dir_)), "");

  const RunResult check = Bookdb({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find("Invalid value for field 'BirthDay': record ID=1 of "),
            std::string::npos)
      << check.err;
  EXPECT_NE(check.err.find("holds \"09.09.1828\", which the field re-defined as SmallInt cannot "
                           "take; the structure check changed nothing"),
            std::string::npos)
      << check.err;
  EXPECT_EQ(Differences(before, Snapshot(dir_)), "");

  // A plan without such values says nothing of a stop.
  WriteFile("bookdb.ini", Description(DemoDescription()));
  const RunResult clean = Bookdb({"check", "--plan", "--json"});
  EXPECT_TRUE(ParseJson(clean.out)["stops_at"].isNull()) << clean.out;
}

class SilentView : public structure::CheckView {
 public:
  void SetStatus(const std::string&) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void StepProgress() override {}
  void ProcessMessages() override {}
  void Repaint() override {}
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

// The plan shows what the check then does: the same states and statements,
// values cut as many as it counted; after the check a plan has nothing to
// change.  A plan writes, copies and sweeps nothing, a leftover copy included.
TEST_F(PlanTest, CheckDoesWhatThePlanSaid) {
  MakeCatalogue();
  std::vector<DescribedTable> d = DemoDescription();
  d[0].fields[2].size = "12";                // MainAuthor: cut
  d[0].fields[3] = {"Year", "String", "3"};  // Year: cut
  d[0].fields.push_back({"Genre", "String", "30"});
  d[2].indexes.push_back("BYFULL=FullName");
  d.push_back({"series.DB",
               A("Серии"),
               {{"ID", "Integer", "", true}, {"Name", "String", "40"}},
               {"BYNAME=Name"}});
  WriteFile("bookdb.ini", Description(d));
  WriteFile("TmpBase7.DB", "left over");
  const TableContents books_before = ReadTable(dir_, "books.DB");

  const auto before = Snapshot(dir_);
  const RunResult text_plan = Bookdb({"check", "--plan"});
  ASSERT_EQ(text_plan.status, 3) << text_plan.err;
  const RunResult json_plan = Bookdb({"check", "--plan", "--json"});
  ASSERT_EQ(json_plan.status, 3) << json_plan.err;
  EXPECT_EQ(Differences(before, Snapshot(dir_)), "");
  const QJsonObject plan = ParseJson(json_plan.out);

  // The text says the same as the JSON.
  for (const char* line :
       {"BOOKS.DB (Книги): True, to be altered\n",
        "  field MainAuthor: changed, String(50) -> String(12); values cut ",
        "  field Genre: absent, to be added as String(30)\n", "  copy books.DB -> TmpBase0.DB\n",
        "SERIES.DB (Серии): New, to be created\n", "  index BYFULL FullName (changes)\n",
        "  index BYTITLE Title (as now)\n", "3 of 4 tables to change.\n"}) {
    EXPECT_NE(text_plan.out.find(line), std::string::npos) << line << "\n" << text_plan.out;
  }

  // The check, run here to see the statements it sends.
  setenv("PDX_CONFIG", (dir_ + "/pdx.conf").c_str(), 1);
  SilentView view;
  db::TComponent owner;
  auto* session = new db::TSession(&owner);
  session->SetSessionName("PlanCheck");
  session->SetActive(true);
  structure::StructureCheck check(view, *session);
  ASSERT_TRUE(check.SyncStructure(dir_ + "/bookdb.ini", "BooksDB", false));
  std::vector<std::string> planned;
  const QJsonArray tables = plan["tables"].toArray();
  ASSERT_EQ(tables.size(), check.model().TableStates.Count());
  for (int i = 0; i < tables.size(); ++i) {
    const QJsonObject t = tables[i].toObject();
    EXPECT_EQ(Str(t["table"]), text::Cp1251ToUtf8(check.TableName(i)));
    EXPECT_EQ(Str(t["state"]), check.StateOf(i)) << Str(t["table"]);
    for (const QJsonValue& s : t["statements"].toArray()) planned.push_back(Str(s));
  }
  std::vector<std::string> sent;
  for (const std::string& s : check.SentStatements()) sent.push_back(text::Cp1251ToUtf8(s));
  EXPECT_EQ(sent, planned);
  EXPECT_EQ(planned.size(), 2u);  // books altered, series created

  // As many values cut as the plan counted.
  const TableContents books = ReadTable(dir_, "books.DB");
  const QJsonObject planned_books = TableOf(plan, "books.DB");
  long cut = 0;
  const auto authors_before = books_before.Texts("MainAuthor");
  const auto authors_after = books.Texts("MainAuthor");
  ASSERT_EQ(authors_before.size(), authors_after.size());
  for (size_t k = 0; k < authors_before.size(); ++k) cut += authors_before[k] != authors_after[k];
  EXPECT_GT(cut, 0);
  EXPECT_EQ(FieldOf(planned_books, "MainAuthor")["cut"].toInt(), cut);
  long years = 0;
  for (const std::string& y : books.Texts("Year")) years += y.size() == 3;
  EXPECT_EQ(FieldOf(planned_books, "Year")["cut"].toInt(), years);

  // Nothing left to change.
  const RunResult again = Bookdb({"check", "--plan", "--json"});
  EXPECT_EQ(again.status, 0) << again.out;
  const QJsonObject second = ParseJson(again.out);
  EXPECT_FALSE(second["changes"].toBool());
  for (const QJsonValue& t : second["tables"].toArray()) {
    EXPECT_EQ(Str(t.toObject()["state"]), "False") << Str(t.toObject()["table"]);
    EXPECT_TRUE(t.toObject()["statements"].toArray().isEmpty());
    EXPECT_TRUE(t.toObject()["copies"].toArray().isEmpty());
    EXPECT_FALSE(t.toObject()["key"].toObject()["changes"].toBool());
    for (const QJsonValue& i : t.toObject()["indexes"].toArray()) {
      EXPECT_FALSE(i.toObject()["changes"].toBool()) << Str(i.toObject()["name"]);
    }
  }
  const RunResult again_text = Bookdb({"check", "--plan"});
  EXPECT_EQ(again_text.status, 0);
  EXPECT_NE(again_text.out.find("Nothing to change.\n"), std::string::npos) << again_text.out;
  unsetenv("PDX_CONFIG");
}

// A plan of a catalogue whose directory does not exist yet: every table is
// New, and the directory is still not there afterwards.
TEST_F(PlanTest, PlanMakesNoDirectory) {
  WriteFile("bookdb.ini", Description(DemoDescription()));
  WriteFile("pdx.conf", "[BooksDB]\nTYPE=STANDARD\nPATH=" + dir_ + "/catalogue\n");
  const RunResult r = Bookdb({"check", "--plan", "--json"});
  ASSERT_EQ(r.status, 3) << r.err;
  for (const QJsonValue& t : ParseJson(r.out)["tables"].toArray()) {
    EXPECT_EQ(Str(t.toObject()["state"]), "New");
    EXPECT_EQ(t.toObject()["statements"].toArray().size(), 1);
  }
  EXPECT_FALSE(Exists("catalogue"));
  EXPECT_EQ(Bookdb({"check", "--json"}).status, 2);
}

}  // namespace
}  // namespace cli_test
