/*
 * Opens engine-made tables through TTable and checks what an open accepts, refuses and leaves
 * behind. The fixture writes two tables into a fresh catalogue, and each test points its own
 * TTable at one of them before opening it. Much of the code concerns fields declared before the
 * open: they must exist in the table and match its field kinds, and they then replace the full
 * field list. Failed opens are checked twice, for the exact message and for a table that stays
 * inactive.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/db/database_error.h"
#include "platform/db/field_family.h"
#include "platform/db/table.h"
#include "platform/engine/error.h"
#include "platform/engine/table.h"
#include "test_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::Int;
using test::RaisesDbError;
using test::Str;

class TableOpenTest : public test::Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    // Only the field types of this table matter, so it gets no key and no records. The text and
    // blob fields are given a size; the others take the default that Field picks.
    test::MakeTable(dir(), "KINDS.DB",
                    {Field("Alpha", FieldType::kAlpha, 1), Field("Short", FieldType::kShort),
                     Field("Long", FieldType::kLong), Field("AutoInc", FieldType::kAutoInc),
                     Field("Logical", FieldType::kLogical), Field("Number", FieldType::kNumber),
                     Field("Memo", FieldType::kMemo, 11), Field("Binary", FieldType::kBinary, 11),
                     Field("Graphic", FieldType::kGraphic, 11), Field("OLE", FieldType::kOle, 11),
                     Field("FmtMemo", FieldType::kFmtMemo, 11), Field("Date", FieldType::kDate)},
                    0);
    // Keyed on its first field, ID. The records are written in key order, so the first record
    // after an open is 1, "One".
    test::MakeTable(dir(), "BOOKS.DB",
                    {Field("ID", FieldType::kLong), Field("Title", FieldType::kAlpha, 40),
                     Field("Extra", FieldType::kShort)},
                    1,
                    {{Int(1), Str("One"), Int(10)},
                     {Int(2), Str("Two"), Int(20)},
                     {Int(3), Str("Three"), Int(30)}});
  }

  void Point(TTable& t, const std::string& name) {
    t.SetDatabaseName(test::kAlias);
    t.SetTableName(name);
  }
};

TEST_F(TableOpenTest, TableFileIsFoundWithoutRegardToCase) {
  TTable table;
  Point(table, "books.db");
  table.Open();
  EXPECT_EQ(table.FieldByName("title")->AsString(), "One");
}

TEST_F(TableOpenTest, MissingTableRaisesTheEngineMessage) {
  std::string engine_message;
  try {
    // Opened directly in the engine, for reading, to learn the message that the layer has to pass
    // on unaltered.
    pdx::Table::Open(dir(), "authors.DB", false);
  } catch (const pdx::EngineError& e) {
    engine_message = e.what();
  }
  ASSERT_FALSE(engine_message.empty());
  TTable table;
  Point(table, "authors.DB");
  EXPECT_TRUE(RaisesDbError([&] { table.Open(); }, engine_message));
  EXPECT_FALSE(table.Active());
}

TEST_F(TableOpenTest, DeclaredFieldsAreExactlyTheOnesSeen) {
  TTable table;
  Point(table, "BOOKS.DB");
  // The two ways of declaring a field, by constructor and by AddField, are mixed on purpose: both
  // must join the same list in the order they were declared.
  auto* id = new TIntegerField(&table, "ID");
  auto* title = table.AddField<TStringField>("Title");
  table.Open();
  ASSERT_EQ(table.FieldCount(), 2);
  EXPECT_EQ(table.Fields(0), id);
  EXPECT_EQ(table.Fields(1), title);
  // Extra exists in the table but was not declared, so it cannot be reached as a field, although
  // FieldDefs still counts it.
  EXPECT_EQ(table.FindField("Extra"), nullptr);
  EXPECT_EQ(id->AsInteger(), 1);
  EXPECT_EQ(title->AsString(), "One");
  EXPECT_EQ(table.FieldDefs().Count(), 3);  // the table's own fields all the same
  table.Close();
  // The declared fields stay; a field made by the table goes with its close.
  EXPECT_EQ(table.FieldCount(), 2);
}

// The field belongs to the form and not to the table, so only SetDataSet ties it to the table.
// FieldByName must then return this very object, not a field made by the open.
TEST_F(TableOpenTest, DeclaredFieldOfAnotherOwnerJoinsByDataSet) {
  TComponent form;
  auto* table = new TTable(&form);
  Point(*table, "BOOKS.DB");
  auto* title = new TStringField(&form);
  title->SetFieldName("Title");
  // The table's Title holds 40 characters; the smaller declared size does not stop the open.
  title->SetSize(10);
  title->SetDataSet(table);
  table->Open();
  ASSERT_EQ(table->FieldCount(), 1);
  EXPECT_EQ(table->FieldByName("TITLE"), title);
}

TEST_F(TableOpenTest, MissingDeclaredFieldFailsTheOpen) {
  TTable table;
  Point(table, "BOOKS.DB");
  // This declaration is valid, which shows that a single missing field is enough to fail the whole
  // open.
  new TIntegerField(&table, "ID");
  auto* main = new TBooleanField(&table, "Main");
  EXPECT_TRUE(RaisesDbError([&] { table.Open(); }, "Field 'Main' not found"));
  EXPECT_FALSE(table.Active());
  // The declared field object outlives the failed open, but reading it raises because its dataset
  // is closed.
  EXPECT_TRUE(RaisesDbError([&] { main->AsBoolean(); },
                            "Cannot perform this operation on a closed dataset"));
}

// Each case declares one field on a table of its own and opens it. Integer, SmallInt and AutoInc
// fields stand in for one another, and so do the memo, graphic and binary kinds. Across such
// groups the open fails: a Number field is Float, so declaring it as Integer is refused. The
// message gives the declared type as expected and the table's type as actual.
TEST_F(TableOpenTest, DeclaredFieldMustBeOfTheTableFieldsBaseKind) {
  struct Case {
    const char* table_field;
    // Returns the base pointer so that lambdas making different field classes fit into one table
    // of cases.
    std::function<TField*(TTable*, const std::string&)> declare;
    const char* error;  // "" when it opens
  };
  auto string_field = [](TTable* t, const std::string& n) { return new TStringField(t, n, 40); };
  auto integer = [](TTable* t, const std::string& n) { return new TIntegerField(t, n); };
  auto smallint = [](TTable* t, const std::string& n) { return new TSmallintField(t, n); };
  auto autoinc = [](TTable* t, const std::string& n) { return new TAutoIncField(t, n); };
  auto boolean = [](TTable* t, const std::string& n) { return new TBooleanField(t, n); };
  auto graphic = [](TTable* t, const std::string& n) { return new TGraphicField(t, n); };
  auto memo = [](TTable* t, const std::string& n) { return new TMemoField(t, n); };
  auto blob = [](TTable* t, const std::string& n) { return new TBlobField(t, n); };
  auto date = [](TTable* t, const std::string& n) { return new TDateField(t, n); };
  const Case cases[] = {
      // The size of a text field is not compared (declared 40, table 1).
      {"Alpha", string_field, ""},
      {"Short", integer, ""},
      {"Long", integer, ""},
      {"AutoInc", integer, ""},
      {"Long", smallint, ""},
      {"Long", autoinc, ""},
      {"Logical", boolean, ""},
      {"Memo", graphic, ""},
      {"Binary", graphic, ""},
      {"Graphic", graphic, ""},
      {"OLE", blob, ""},
      {"FmtMemo", memo, ""},
      {"Graphic", memo, ""},
      {"Date", date, ""},
      {"Alpha", integer, "Type mismatch for field 'Alpha', expecting: Integer actual: String"},
      {"Long", string_field, "Type mismatch for field 'Long', expecting: String actual: Integer"},
      {"Short", boolean, "Type mismatch for field 'Short', expecting: Boolean actual: SmallInt"},
      {"Number", integer, "Type mismatch for field 'Number', expecting: Integer actual: Float"},
      {"Alpha", blob, "Type mismatch for field 'Alpha', expecting: Blob actual: String"},
      {"Memo", string_field, "Type mismatch for field 'Memo', expecting: String actual: Memo"},
      {"Logical", graphic, "Type mismatch for field 'Logical', expecting: Graphic actual: Boolean"},
      {"Date", integer, "Type mismatch for field 'Date', expecting: Integer actual: Date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table_field + std::string(" / ") + c.error);
    TTable table;
    Point(table, "KINDS.DB");
    // The returned pointer is not needed: creating the field with the table as its first argument
    // is what declares it.
    c.declare(&table, c.table_field);
    if (*c.error == '\0') {
      table.Open();
      EXPECT_TRUE(table.Active());
    } else {
      EXPECT_TRUE(RaisesDbError([&] { table.Open(); }, c.error));
      EXPECT_FALSE(table.Active());
    }
  }
}

TEST_F(TableOpenTest, IndexNameMustExist) {
  TTable table;
  Point(table, "BOOKS.DB");
  // The setter takes any name while the table is closed; the index is looked up at Open.
  table.SetIndexName("BOOK");
  EXPECT_TRUE(RaisesDbError([&] { table.Open(); }, "Index 'BOOK' not found"));
  EXPECT_FALSE(table.Active());
}

TEST_F(TableOpenTest, OpeningAnOpenTableKeepsItsRecord) {
  TTable table;
  Point(table, "BOOKS.DB");
  table.Open();
  // Moves to ID 2 first, because a reopen that went back to the first record would otherwise go
  // unnoticed.
  table.Next();
  table.Open();
  table.SetActive(true);
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 2);
  table.Close();
  table.Open();
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 1);  // a new open starts at the first
}

TEST_F(TableOpenTest, FieldsAreFoundByNameWithoutRegardToCase) {
  TTable table;
  Point(table, "BOOKS.DB");
  table.Open();
  // Compares pointers: both spellings must give the same field object, not merely equal values.
  EXPECT_EQ(table.FieldByName("TITLE"), table.FieldByName("title"));
  EXPECT_EQ(table.FindField("Author"), nullptr);
  EXPECT_TRUE(RaisesDbError([&] { table.FieldByName("Author"); }, "Field 'Author' not found"));
}

TEST_F(TableOpenTest, WhatNamesTheTableCannotChangeWhileOpen) {
  TTable table;
  Point(table, "BOOKS.DB");
  table.Open();
  const char* kOpen = "Cannot perform this operation on an open dataset";
  EXPECT_TRUE(RaisesDbError([&] { table.SetTableName("OTHER.DB"); }, kOpen));
  EXPECT_TRUE(RaisesDbError([&] { table.SetDatabaseName("Other"); }, kOpen));
  EXPECT_TRUE(RaisesDbError([&] { table.SetSessionName("Main"); }, kOpen));
  // The constructor itself has to raise. The language then frees the memory that new obtained, so
  // the failed field does not leak.
  EXPECT_TRUE(RaisesDbError([&] { new TIntegerField(&table, "ID"); }, kOpen));
  // A refused setter must leave the old name in place.
  EXPECT_EQ(table.TableName(), "BOOKS.DB");
}

TEST_F(TableOpenTest, ATableWrittenByAnotherIsReadButNotChanged) {
  // Kept open for the whole test, since the refusals below depend on a writer still holding the
  // table.
  auto writer = pdx::Table::Open(dir(), "BOOKS.DB", true);
  std::string busy;
  try {
    // A second open for writing yields the engine's own message, which Edit is later expected to
    // raise through the layer.
    pdx::Table::Open(dir(), "BOOKS.DB", true);
  } catch (const pdx::EngineError& e) {
    busy = e.what();
  }
  ASSERT_FALSE(busy.empty());
  TTable table;
  Point(table, "BOOKS.DB");
  // Opening and counting succeed beside the writer, so write access is first asked for at Edit.
  // After the refusal the state must still be dsBrowse, not a half-started edit.
  table.Open();
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_TRUE(RaisesDbError([&] { table.Edit(); }, busy));
  EXPECT_EQ(table.State(), dsBrowse);
}

}  // namespace
}  // namespace db
