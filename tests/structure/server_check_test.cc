// The structure check's behaviour on both drivers: one table of cases, run
// on a directory of Paradox tables and on a PostgreSQL server (the one that
// scripts/with-postgres.sh starts; without it the server's runs fail).
// Tables are made, filled and read through the data-access layer, so that
// each case expects the same of both.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/index_defs.h"
#include "platform/db/session.h"
#include "platform/db/table.h"
#include "platform/pgsql/connection.h"
#include "platform/text/exception.h"
#include "structure/check_plan.h"
#include "structure/check_view.h"
#include "structure/description_format.h"
#include "structure/field_type_words.h"
#include "structure/structure_check.h"
#include "tests/support/pg_server.h"
#include "tests/support/quiet_check_view.h"

namespace structure {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Drives the structure check through a description file and compares what it leaves behind as
// text. Each test turns Table values into that file, Check() runs a fresh StructureCheck over it,
// and Shape() and Rows() then open the table anew and print its fields, key, indexes and records.
// The test parameter decides in SetUp() what the alias stands for, a directory or a server schema;
// after that the drivers part only in the clean-up between cases and in the plan they expect.
// MakePlan() works on the StructureCheck that the latest Check() left in check_, so a check-only
// Check() has to come just before it.
constexpr char kAlias[] = "BooksDB";

// One field line of the description. The size is text and stays empty for types that take none;
// `key` defaults to false, so {"Title", "String", "40"} is a plain field.
struct Col {
  std::string name, type, size;
  bool key = false;
};
struct Table {
  std::string name;
  std::vector<Col> fields;
  Lines indexes;  // "NAME=FIELDS"
};

// The table and field lines come from the structure library's own formatters, so their columns
// need no counting here. Lines end in CR LF, and an empty line closes each table.
std::string DescriptionText(const std::vector<Table>& tables) {
  std::string out;
  for (const Table& t : tables) {
    out += FormatTableLine(t.name, "T") + "\r\n";
    out += "Field name                               Type       Size     Key\r\n";
    out += std::string(62, '-') + "\r\n";
    for (const Col& f : t.fields) out += FormatFieldLine(f.name, f.type, f.size, f.key) + "\r\n";
    // Without indexes the block is left out altogether, heading included.
    if (!t.indexes.empty()) {
      out += "[Indexes]\r\n";
      for (const std::string& line : t.indexes) out += line + "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

using QuietView = bookdb::test::QuietCheckView;

// The parameter is the driver's name. Each test gets its own directory and, on the server, its own
// schema, so tests share no tables.
class ServerCheckTest : public testing::TestWithParam<const char*> {
 protected:
  ServerCheckTest() { session_.SetSessionName("Main"); }

  // The conversion to std::string matters: comparing the bare const char* with the literal would
  // compare addresses.
  bool OnServer() const { return std::string(GetParam()) == "PostgreSQL"; }

  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/server_check_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("PDX_CONFIG", (root_ + "/pdx.conf").c_str(), 1);
    std::ofstream conf(root_ + "/pdx.conf");
    if (OnServer()) {
      // Comes before schema_ is set: when this assertion ends SetUp(), TearDown() still runs,
      // finds schema_ empty and does not try to reach the server.
      ASSERT_TRUE(pdx::test::HasTestServer()) << pdx::test::kNoServer;
      schema_ = pdx::test::FreshSchemaName();
      Admin().Exec("CREATE SCHEMA \"" + schema_ + "\"");
      conf << pdx::test::TestServerAliasConfig(kAlias, schema_);
    } else {
      fs::create_directory(root_ + "/catalogue");
      conf << "[" << kAlias << "]\nTYPE=STANDARD\nPATH=" << root_ << "/catalogue\n";
    }
  }
  void TearDown() override {
    // CASCADE takes along whatever tables a failed test left in the schema.
    if (!schema_.empty()) Admin().Exec("DROP SCHEMA \"" + schema_ + "\" CASCADE");
    unsetenv("PDX_CONFIG");
    fs::remove_all(root_);
  }

  // Connects on first use and keeps the connection for the rest of the test, so a run on Paradox
  // tables opens none. It is opened on "public", not on the test's schema, which is why the
  // statements given to it spell out schema_.
  pgsql::Connection& Admin() {
    if (!admin_) admin_ = pgsql::Connection::Open(pdx::test::TestServerAlias("public"));
    return *admin_;
  }

  // A whole check of `tables`; the states it leaves, or its error.
  std::string Check(const std::vector<Table>& tables, bool check_only = false) {
    const std::string path = root_ + "/bookdb.ini";
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before SyncStructure() reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << DescriptionText(tables);
    // Kept in the fixture rather than on the stack, because the tests hand it to MakePlan() after
    // Check() has returned.
    check_ = std::make_unique<StructureCheck>(view_, session_);
    try {
      check_->SyncStructure(path, kAlias, check_only);
    } catch (const text::Exception& e) {
      // The prefix keeps a failure apart from the states, so comparing with "New", "True" or
      // "False" fails and shows the message.
      return std::string("error: ") + e.what();
    }
    std::string states;
    for (int i = 0; i < static_cast<int>(tables.size()); ++i) {
      // One state per table in the description's order, parted by blanks: two tables could give
      // "New False".
      states += (i ? " " : "") + check_->StateOf(i);
    }
    return states;
  }

  // The session name is the one the constructor gave session_, and the alias leads to the driver
  // under test. The caller owns the open table.
  std::unique_ptr<db::TTable> Open(const std::string& name) {
    auto t = std::make_unique<db::TTable>();
    t->SetDatabaseName(kAlias);
    t->SetSessionName("Main");
    t->SetTableName(name);
    t->Open();
    return t;
  }

  // Rows of "NAME=value" pairs, the names as the table's fields.
  void Insert(const std::string& name, const std::vector<Lines>& rows) {
    std::unique_ptr<db::TTable> t = Open(name);
    // Values go in by position: row[k] is the bare text for field k, so {"1", "Dune"} fills the
    // first two fields.
    for (const Lines& row : rows) {
      t->Append();
      for (size_t k = 0; k < row.size(); ++k) {
        // An empty text is not assigned, so the field stays unset and Rows() later shows nothing
        // after its "=", as in "ID=2 Title=".
        if (!row[k].empty()) t->Fields(static_cast<int>(k))->SetAsString(row[k]);
      }
      t->Post();
    }
    t->Close();
  }

  // The table's fields in the description's words, its key and indexes.
  std::string Shape(const std::string& name) {
    std::unique_ptr<db::TTable> t = Open(name);
    std::string out;
    const db::TFieldDefs& defs = t->FieldDefs();
    for (int k = 0; k < defs.Count(); ++k) {
      // A type that the description has no word for comes back as null and is printed as "?",
      // which shows up as a mismatch in the compared text.
      const char* word = DescriptionTypeWord(defs[k].DataType());
      out += (k ? " " : "") + defs[k].Name() + ":" + (word ? word : "?");
      // Only text fields carry their size, as in "Title:String40"; the others are told by their
      // word alone.
      if (defs[k].DataType() == db::ftString) out += std::to_string(defs[k].Size());
    }
    t->IndexDefs().Update();
    const db::TIndexDefs& indexes = t->IndexDefs();
    for (int k = 0; k < indexes.Count(); ++k) {
      const db::TIndexOptions o = indexes[k].Options();
      // The key is printed by its fields alone, a secondary index by name and fields: "; key ID;
      // index ByTitle Title ci".
      out += o.Contains(db::ixPrimary) ? "; key " : "; index " + indexes[k].Name() + " ";
      out += indexes[k].Fields();
      if (!o.Contains(db::ixPrimary) && o.Contains(db::ixCaseInsensitive)) out += " ci";
    }
    t->Close();
    return out;
  }

  Lines Rows(const std::string& name) {
    std::unique_ptr<db::TTable> t = Open(name);
    Lines out;
    // Records come in the table's own order. With a key that is key order, so rows put in as 2, 1
    // are expected back as ID=1, ID=2 once the check has added the key.
    for (t->First(); !t->Eof(); t->Next()) {
      std::string row;
      for (int k = 0; k < t->FieldCount(); ++k) {
        row += (k ? " " : "") + t->Fields(k)->FieldName() + "=" + t->Fields(k)->AsString();
      }
      out.push_back(row);
    }
    t->Close();
    return out;
  }

  db::TSession session_;
  QuietView view_;
  // Built from view_ and session_; being declared after them, it is destroyed before them.
  std::unique_ptr<StructureCheck> check_;
  std::string root_;
  // Empty on Paradox tables; TearDown() takes a filled name as the sign that there is a schema to
  // drop.
  std::string schema_;
  std::unique_ptr<pgsql::Connection> admin_;
};

// A table made by a first check (`before`, nothing when empty), given
// `rows`, then checked against `after`: the states, the shape and the rows
// it is left with, and a plan after it that finds nothing to change.
TEST_P(ServerCheckTest, CreatesAltersAndReKeysAsDescribed) {
  const Col kId{"ID", "Integer", "", true};
  struct Case {
    const char* name;
    std::vector<Col> before;
    std::vector<Lines> rows;
    std::vector<Col> after;
    Lines indexes;
    // Speaks of the fields only: a table that merely gains a key and an index is expected to be
    // "False", although the check does build both.
    std::string states;
    std::string shape;
    Lines result;
  };
  const Case cases[] = {
      {"a missing table is created with its key and index",
       {},
       {},
       {kId, {"Title", "String", "40"}, {"Shelf", "SmallInt", ""}},
       {"ByTitle=Title"},
       "New",
       "ID:Integer Title:String40 Shelf:SmallInt; key ID; index ByTitle Title ci",
       {}},
      {"a text field grows, an absent field is added",
       {kId, {"Title", "String", "10"}},
       {{"1", "Dune"}, {"2", ""}},
       {kId, {"Title", "String", "20"}, {"Year", "SmallInt", ""}},
       {},
       "True",
       "ID:Integer Title:String20 Year:SmallInt; key ID",
       {"ID=1 Title=Dune Year=", "ID=2 Title= Year="}},
      {"a text field shrinks: longer values are cut; it moves after the others",
       {kId, {"Title", "String", "10"}, {"Notes", "Blob(0,0)", ""}},
       {{"1", "Foundation", "first"}, {"2", "Emma", ""}},
       {kId, {"Title", "String", "5"}, {"Notes", "Blob(0,0)", ""}},
       {},
       "True",
       "ID:Integer Notes:Blob(0,0) Title:String5; key ID",
       {"ID=1 Notes=first Title=Found", "ID=2 Notes= Title=Emma"}},
      {"a text field described as Integer: the numbers come over",
       {kId, {"Code", "String", "10"}},
       {{"1", "12"}, {"2", ""}, {"3", "-7"}},
       {kId, {"Code", "Integer", ""}},
       {},
       "True",
       "ID:Integer Code:Integer; key ID",
       {"ID=1 Code=12", "ID=2 Code=", "ID=3 Code=-7"}},
      {"an AutoInc field added numbers the records",
       {kId, {"Title", "String", "10"}},
       {{"1", "Dune"}, {"2", "Emma"}},
       {kId, {"Title", "String", "10"}, {"Num", "AutoInc", ""}},
       {},
       "True",
       "ID:Integer Title:String10 Num:AutoInc; key ID",
       {"ID=1 Title=Dune Num=1", "ID=2 Title=Emma Num=2"}},
      {"an AutoInc field added beside a field whose values are carried over",
       {kId, {"Title", "String", "10"}},
       {{"1", "Dune"}, {"2", "Emma"}},
       {kId, {"Title", "String", "3"}, {"Num", "AutoInc", ""}},
       {},
       "True",
       "ID:Integer Title:String3 Num:AutoInc; key ID",
       {"ID=1 Title=Dun Num=1", "ID=2 Title=Emm Num=2"}},
      {"a table without a key gets one, and an index",
       {{"ID", "Integer", ""}, {"Title", "String", "10"}},
       {{"2", "Emma"}, {"1", "Dune"}},
       {kId, {"Title", "String", "10"}},
       {"ByTitle=Title"},
       "False",
       "ID:Integer Title:String10; key ID; index ByTitle Title ci",
       {"ID=1 Title=Dune", "ID=2 Title=Emma"}},
      {"a table as described keeps its values",
       {kId, {"Title", "String", "10"}},
       {{"1", "Dune"}},
       {kId, {"Title", "String", "10"}},
       {},
       "False",
       "ID:Integer Title:String10; key ID",
       {"ID=1 Title=Dune"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no `before` the table is not made at all, so the check below meets a missing one and
    // reports "New".
    if (!c.before.empty()) {
      ASSERT_EQ(Check({{"BOOKS.DB", c.before, {}}}), "New");
      Insert("BOOKS.DB", c.rows);
    }
    EXPECT_EQ(Check({{"BOOKS.DB", c.after, c.indexes}}), c.states);
    EXPECT_EQ(Shape("BOOKS.DB"), c.shape);
    EXPECT_EQ(Rows("BOOKS.DB"), c.result);
    // Nothing is left to change: the types written read back as described.
    ASSERT_EQ(Check({{"BOOKS.DB", c.after, c.indexes}}, true), "False");
    EXPECT_FALSE(MakePlan(*check_, session_, kAlias).HasChanges()) << c.name;
    // The next case starts without the table.
    if (OnServer()) {
      // On the server BOOKS.DB is the table `books`, in lower case and without its extension.
      Admin().Exec("DROP TABLE \"" + schema_ + "\".books");
    } else {
      fs::remove_all(root_ + "/catalogue");
      // The alias's PATH still names this directory, so it is made again, empty.
      fs::create_directory(root_ + "/catalogue");
    }
  }
}

// A check that fails, before its turns or in the middle of one, leaves the
// table as it was: its fields, key and values.
TEST_P(ServerCheckTest, FailedCheckLeavesTheTableAsItWas) {
  struct Case {
    const char* name;
    std::vector<Lines> rows;
    std::vector<Col> after;
    std::string error;  // the start of the message
  };
  // The first case re-types Code, and "abc" is no number. The second widens Code from 10 to 20, so
  // its values have to be carried over before the key on ID meets the value 1 twice.
  const Case cases[] = {
      {"a value the re-defined field cannot take: stopped before any change",
       {{"1", "12"}, {"2", "abc"}},
       {{"ID", "Integer", ""}, {"Code", "Integer", ""}},
       "error: Invalid value for field 'Code': record 2 of BOOKS.DB holds \"abc\""},
      {"a key on a field with a value twice: the turn fails after the values came over",
       {{"1", "12"}, {"1", "13"}},
       {{"ID", "Integer", "", true}, {"Code", "String", "20"}},
       "error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made without a key, since the second case needs two records with the same ID.
    ASSERT_EQ(Check({{"BOOKS.DB", {{"ID", "Integer", ""}, {"Code", "String", "10"}}, {}}}), "New");
    Insert("BOOKS.DB", c.rows);
    const std::string shape = Shape("BOOKS.DB");
    const Lines rows = Rows("BOOKS.DB");
    const std::string error = Check({{"BOOKS.DB", c.after, {}}});
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    // Asks for some text beyond the expected start; for the second case, whose start is just
    // "error: ", this is what demands an actual message.
    EXPECT_GT(error.size(), c.error.size());
    EXPECT_EQ(Shape("BOOKS.DB"), shape);
    EXPECT_EQ(Rows("BOOKS.DB"), rows);
    if (OnServer()) {
      Admin().Exec("DROP TABLE \"" + schema_ + "\".books");
    } else {
      fs::remove_all(root_ + "/catalogue");
      fs::create_directory(root_ + "/catalogue");
    }
  }
}

// The plan shows what the check then does: on the server one transaction,
// with names that SQL reserves quoted and the table named in lower case,
// no copies; on Paradox tables the local SQL's statement and the copies.
TEST_P(ServerCheckTest, PlanShowsTheTurnAndTheCheckDoesIt) {
  const std::vector<Col> before = {{"ID", "Integer", ""}, {"Select", "String", "10"}};
  const std::vector<Col> after = {{"ID", "Integer", "", true}, {"Select", "String", "20"}};
  ASSERT_EQ(Check({{"Order.DB", before, {}}}), "New");
  // Spelled differently from the description's "Order.DB" on purpose or not, the name has to reach
  // the same table on both drivers.
  Insert("ORDER.DB", {{"1", "first"}, {"2", ""}});
  ASSERT_EQ(Check({{"Order.DB", after, {"From=Select"}}}, true), "True");
  const CheckPlan plan = MakePlan(*check_, session_, kAlias);
  // Fatal, because the next line takes the first element.
  ASSERT_EQ(plan.tables.size(), 1u);
  const PlannedTable& t = plan.tables[0];
  if (OnServer()) {
    const std::string rel = "\"" + schema_ + "\".\"order\"";
    const std::string index = "\"" + schema_ + "\".\"order.From\"";
    // The order carries the values: they are copied out with each row's ctid, the column is
    // dropped and added again, and the UPDATE finds its rows by that ctid. This holds because the
    // lock keeps other sessions from moving rows, and PostgreSQL does not rewrite a table for
    // dropping a column or adding one without a default. The comments on column and index record
    // what the SQL types do not say: the Paradox type A20 and case-insensitivity.
    EXPECT_EQ(
        t.statements,
        Lines({"BEGIN", "LOCK TABLE " + rel + " IN ACCESS EXCLUSIVE MODE",
               "CREATE TEMPORARY TABLE \"carried over\" (rid tid, \"Select\" varchar(20)) "
               "ON COMMIT DROP",
               "DECLARE \"carried over\" NO SCROLL CURSOR FOR SELECT ctid, \"Select\" FROM " + rel,
               "COPY \"carried over\" FROM STDIN", "CLOSE \"carried over\"",
               "ALTER TABLE " + rel + " DROP COLUMN \"Select\", ADD COLUMN \"Select\" varchar(20)",
               "UPDATE " + rel + " SET \"Select\" = c.\"Select\" FROM \"carried over\" c WHERE " +
                   rel + ".ctid = c.rid",
               "COMMENT ON COLUMN " + rel + ".\"Select\" IS 'paradox A20'",
               "ALTER TABLE " + rel + " ADD PRIMARY KEY (\"ID\")", "DROP INDEX IF EXISTS " + index,
               "CREATE INDEX \"order.From\" ON " + rel + " (\"Select\")",
               "COMMENT ON INDEX " + index + " IS 'paradox case-insensitive'", "COMMIT"}));
    EXPECT_TRUE(t.copies.empty());
  } else {
    // Only the number of statements is compared here, not their text.
    EXPECT_EQ(t.statements.size(), 1u);
    EXPECT_FALSE(t.copies.empty());
  }
  // "True" a second time shows that the check-only run and the plan altered nothing: had the field
  // been widened already, this would be "False".
  ASSERT_EQ(Check({{"Order.DB", after, {"From=Select"}}}), "True");
  EXPECT_EQ(Shape("ORDER.DB"), "ID:Integer Select:String20; key ID; index From Select ci");
  EXPECT_EQ(Rows("ORDER.DB"), Lines({"ID=1 Select=first", "ID=2 Select="}));
}

// The parameter doubles as the test name's suffix, so a further driver's name may hold only
// letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Drivers, ServerCheckTest, testing::Values("Paradox", "PostgreSQL"),
                         [](const testing::TestParamInfo<const char*>& p) { return p.param; });

}  // namespace
}  // namespace structure
