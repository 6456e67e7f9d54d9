/*
 * Runs SQL statements through a TQuery against a temporary catalogue and checks both their effect
 * and their errors. The fixture binds the query to the test alias and the default session, so a
 * test only has to fill the SQL lines and call ExecSQL. The effect is read back through a separate
 * TTable, which keeps the check independent of the query object.
 */
#include "platform/db/query.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/db/table.h"
#include "platform/engine/error.h"
#include "platform/engine/sql/sql_executor.h"
#include "test_env.h"

namespace db {
namespace {

using test::RaisesDbError;

class QueryTest : public test::Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    query_.SetDatabaseName(test::kAlias);
    query_.SetSessionName("Default");
  }

  // Name, type and size of every field of the table.
  std::vector<std::string> Fields(const std::string& table) {
    TTable t;
    t.SetDatabaseName(test::kAlias);
    t.SetTableName(table);
    // Update loads the definitions without Open being called, so no declared fields or current
    // record are involved.
    t.FieldDefs().Update();
    std::vector<std::string> out;
    for (int i = 0; i < t.FieldDefs().Count(); ++i) {
      const TFieldDef& d = t.FieldDefs()[i];
      out.push_back(d.Name() + " " + FieldTypeName(d.DataType()) + " " + std::to_string(d.Size()));
    }
    return out;
  }

  TQuery query_;
};

TEST_F(QueryTest, StatementsBuiltLineByLineAreRun) {
  const char* create[] = {"Create Table \"SERIES.DB\" (",
                          "\"SERIES.DB\".\"ID\" AutoInc",
                          ", ",
                          "\"SERIES.DB\".\"Title\" CHAR(40)",
                          ", ",
                          "\"SERIES.DB\".\"Notes\" Blob(0,0)",
                          ")"};
  query_.Close();
  query_.SQL().Clear();
  for (const char* line : create) query_.SQL().Add(line);
  query_.ExecSQL();
  EXPECT_EQ(Fields("SERIES.DB"),
            (std::vector<std::string>{"ID AutoInc 0", "Title String 40", "Notes Memo 0"}));

  query_.Close();
  query_.SQL().Clear();
  query_.SQL().Add("Alter Table \"SERIES.DB\" ");
  query_.SQL().Add(" Drop \"SERIES.DB\".\"Title\", ");
  query_.SQL().Add(" ADD ");
  query_.SQL().Add("\"SERIES.DB\".\"Title\" CHAR(60)");
  // The separator is added through the whole text and comes back as a line.
  query_.SQL().SetText(query_.SQL().Text() + ",");
  query_.SQL().Add(" ADD ");
  query_.SQL().Add("\"SERIES.DB\".\"Volumes\" SmallInt");
  // Four added lines, the separator at index 4 and two more lines make 7.
  EXPECT_EQ(query_.SQL().Count(), 7);
  EXPECT_EQ(query_.SQL().Strings(4), ",");
  query_.ExecSQL();
  std::vector<std::string> fields = Fields("SERIES.DB");
  // Searched for rather than compared as a whole list, so the test does not fix where the altered
  // fields end up.
  EXPECT_NE(std::find(fields.begin(), fields.end(), "Title String 60"), fields.end());
  EXPECT_NE(std::find(fields.begin(), fields.end(), "Volumes SmallInt 0"), fields.end());
}

TEST_F(QueryTest, EngineRefusalComesThroughUnchanged) {
  const std::string statement = "Create Table \"X.DB\" (\r\n\"X.DB\".\"A\" Blah\r\n)\r\n";
  std::string message;
  try {
    // The engine runs the statement first, directly, so the expected wording is taken from it and
    // not copied here.
    pdx::ExecuteSql(dir(), statement);
  } catch (const pdx::EngineError& e) {
    message = e.what();
  }
  // An empty message would mean that the engine raised no error and there is nothing to compare.
  ASSERT_FALSE(message.empty());
  query_.SQL().SetText(statement);
  EXPECT_EQ(query_.SQL().Text(), statement);
  EXPECT_TRUE(RaisesDbError([&] { query_.ExecSQL(); }, message));
}

TEST_F(QueryTest, EmptyStatementIsRefused) {
  EXPECT_TRUE(RaisesDbError([&] { query_.ExecSQL(); }, "No SQL statement available"));
  // A line of blanks counts as no statement, just like an empty list.
  query_.SQL().Add("  ");
  EXPECT_TRUE(RaisesDbError([&] { query_.ExecSQL(); }, "No SQL statement available"));
}

}  // namespace
}  // namespace db
