/*
 * Pins down where a table's cursor stands after opening, walking, posting, cancelling and
 * deleting, and what becomes of unposted changes. Each test opens a small table, moves or edits
 * through the table component, then checks its state, the current field values or the IDs still to
 * come. Where it matters what reached the file, the test reads the file apart from the open table.
 * The fixture's three records give a different sequence by key, by append order and by title, so a
 * wrong order shows in the IDs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/table.h"
#include "platform/engine/index.h"
#include "test_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::Int;
using test::RaisesDbError;
using test::Str;

class CursorTest : public test::Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    // Appended out of key order on purpose.
    test::MakeTable(dir(), "KEYED.DB",
                    {Field("ID", FieldType::kLong), Field("Title", FieldType::kAlpha, 20),
                     Field("Note", FieldType::kAlpha, 20)},
                    1,
                    {{Int(3), Str("Cherry"), Str("c")},
                     {Int(1), Str("Banana"), Str("a")},
                     {Int(2), Str("Apple"), Str("b")}});
    // With no key fields the records keep the order they were appended in: 3, 1, 2.
    test::MakeTable(dir(), "PLAIN.DB",
                    {Field("ID", FieldType::kLong), Field("Title", FieldType::kAlpha, 20)}, 0,
                    {{Int(3), Str("Cherry")}, {Int(1), Str("Banana")}, {Int(2), Str("Apple")}});
    test::MakeTable(dir(), "EMPTY.DB", {Field("ID", FieldType::kLong)}, 0);
  }

  void Point(TTable& t, const std::string& name, const std::string& index = "") {
    t.SetDatabaseName(test::kAlias);
    t.SetTableName(name);
    t.SetIndexName(index);
  }

  // The IDs from the current record to the end.
  static std::vector<int> Walk(TTable& t) {
    // The walk moves the table's own cursor and leaves it at Eof, so a test that goes on from
    // there calls First.
    std::vector<int> ids;
    for (; !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->AsInteger());
    return ids;
  }
};

TEST_F(CursorTest, EmptyTableIsAtItsEndAtOnce) {
  TTable t;
  Point(t, "EMPTY.DB");
  t.Open();
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecordCount(), 0);
  // Moving on with no record must do no harm, and a field then reads as empty text rather than
  // raising an error.
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.FieldByName("ID")->AsString(), "");
}

TEST_F(CursorTest, RecordsComeInTheOrderOfTheTableOrItsIndex) {
  pdx::IndexDef by_title;
  by_title.name = "ByTitle";
  by_title.fields = {"Title"};
  pdx::AddIndex(dir(), "KEYED.DB", by_title);
  struct Case {
    const char* table;
    const char* index;
    std::vector<int> ids;
  };
  // By title the order is Apple (2), Banana (1), Cherry (3). The last case finds the same index by
  // a name in other letter case.
  const Case cases[] = {
      {"KEYED.DB", "", {1, 2, 3}},
      {"PLAIN.DB", "", {3, 1, 2}},
      {"KEYED.DB", "ByTitle", {2, 1, 3}},
      {"KEYED.DB", "bytitle", {2, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.index);
    TTable t;
    Point(t, c.table, c.index);
    t.Open();
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(Walk(t), c.ids);
    EXPECT_EQ(t.RecordCount(), 3);
    // Past the end, the last record stays current.
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), c.ids.back());
    t.First();
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), c.ids.front());
  }
}

TEST_F(CursorTest, PostLeavesTheCursorOnTheRecord) {
  struct Case {
    bool keyed;
    const char* index;
    const char* field;  // set on the second record
    Variant value;
    int id_after;           // the record the cursor stands on after the post
    std::vector<int> rest;  // the walk from there
  };
  // Each edit is made on the second record in the order in use. That is ID 2 by key, but ID 1 in
  // the plain table (3, 1, 2) and by title (2, 1, 3). Retitled Aardvark, ID 1 sorts ahead of
  // Apple, so the walk from it covers 1, 2, 3; a cursor left at the old position would give a
  // shorter walk.
  const Case cases[] = {
      {true, "", "Note", "z", 2, {2, 3}},
      {true, "", "ID", 9, 9, {9}},  // a new key moves the record
      {false, "", "Title", "Zebra", 1, {1, 2}},
      {true, "ByTitle", "Note", "z", 1, {1, 3}},
      {true, "ByTitle", "Title", "Aardvark", 1, {1, 2, 3}},
      {false, "ByTitle", "Note", "z", 1, {1, 3}},
      {false, "ByTitle", "Title", "Aardvark", 1, {1, 2, 3}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyed ? "keyed " : "plain ") + c.index + " " + c.field);
    // A fresh table for each case, so that no post changes the records of the next.
    std::string name = "CASE" + std::to_string(n++) + ".DB";
    test::MakeTable(dir(), name,
                    {Field("ID", FieldType::kLong), Field("Title", FieldType::kAlpha, 20),
                     Field("Note", FieldType::kAlpha, 20)},
                    c.keyed ? 1 : 0,
                    {{Int(3), Str("Cherry"), Str("c")},
                     {Int(1), Str("Banana"), Str("a")},
                     {Int(2), Str("Apple"), Str("b")}});
    if (*c.index != '\0') {
      pdx::IndexDef def;
      def.name = c.index;
      def.fields = {"Title"};
      pdx::AddIndex(dir(), name, def);
    }
    TTable t;
    Point(t, name, c.index);
    t.Open();
    t.Next();
    t.Edit();
    t.FieldByName(c.field)->SetValue(c.value);
    t.Post();
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_FALSE(t.Eof());
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), c.id_after);
    EXPECT_EQ(t.FieldByName(c.field)->Value(), c.value);
    EXPECT_EQ(t.RecordCount(), 3);
    // Last, because the walk moves the cursor off the posted record.
    EXPECT_EQ(Walk(t), c.rest);
  }
}

TEST_F(CursorTest, EditTwiceKeepsTheChangesAndCancelDropsThem) {
  TTable t;
  Point(t, "KEYED.DB");
  t.Open();
  t.Edit();
  t.FieldByName("Note")->SetAsString("changed");
  // A second Edit must not load the record again, or the change would be lost.
  t.Edit();
  EXPECT_EQ(t.State(), dsEdit);
  EXPECT_EQ(t.FieldByName("Note")->AsString(), "changed");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Note")->AsString(), "a");
  EXPECT_EQ(test::ReadAll(dir(), "KEYED.DB")[0][2], Str("a"));
}

TEST_F(CursorTest, MovingWhileEditingPostsFirst) {
  TTable t;
  Point(t, "KEYED.DB");
  t.Open();
  t.Edit();
  t.FieldByName("Note")->SetAsString("moved");
  t.Next();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
  // Posts are held back by default, so the file is sure to show the change only after a flush.
  t.FlushBuffers();
  EXPECT_EQ(test::ReadAll(dir(), "KEYED.DB")[0][2], Str("moved"));
}

TEST_F(CursorTest, AppendAndDelete) {
  TTable t;
  Point(t, "KEYED.DB");
  t.Open();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(0);
  t.FieldByName("Title")->SetAsString("Zero");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 4);
  EXPECT_EQ(t.FieldByName("Title")->AsString(), "Zero");
  // ID 0 sorts first by key, so the walk from the new record covers all four.
  EXPECT_EQ(Walk(t), (std::vector<int>{0, 1, 2, 3}));

  t.First();
  t.Next();
  t.Delete();  // 1 goes; the cursor goes to 2
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(t.RecordCount(), 3);
  t.Next();
  t.Delete();  // the last goes: nothing follows
  EXPECT_TRUE(t.Eof());
  t.First();
  EXPECT_EQ(Walk(t), (std::vector<int>{0, 2}));
}

TEST_F(CursorTest, DeleteWalkingAnIndex) {
  pdx::IndexDef by_title;
  by_title.name = "ByTitle";
  by_title.fields = {"Title"};
  pdx::AddIndex(dir(), "KEYED.DB", by_title);
  TTable t;
  Point(t, "KEYED.DB", "ByTitle");
  t.Open();
  t.Delete();  // Apple (2) goes; Banana (1) follows
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(Walk(t), (std::vector<int>{1, 3}));
  // Banana (1) and Cherry (3) are left; nothing follows the second of them, so deleting it puts
  // the cursor at the end.
  t.First();
  t.Next();
  t.Delete();
  EXPECT_TRUE(t.Eof());
  t.First();
  EXPECT_EQ(Walk(t), (std::vector<int>{1}));
}

TEST_F(CursorTest, EditOnAnEmptyTableAppends) {
  TTable t;
  Point(t, "EMPTY.DB");
  t.Open();
  t.Edit();
  // There is no record to change, so Edit starts a new one and Post adds it.
  EXPECT_EQ(t.State(), dsInsert);
  t.FieldByName("ID")->SetAsInteger(7);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_FALSE(t.Eof());
  EXPECT_TRUE(RaisesDbError(
      [&] {
        TTable closed;
        closed.Edit();
      },
      "Cannot perform this operation on a closed dataset"));
}

TEST_F(CursorTest, ClosingWhileEditingDropsTheChanges) {
  TTable t;
  Point(t, "KEYED.DB");
  t.Open();
  t.Edit();
  t.FieldByName("Note")->SetAsString("lost");
  // Unlike a move, Close does not post the open edit; row 0 is ID 1, whose note is still "a".
  t.Close();
  EXPECT_EQ(test::ReadAll(dir(), "KEYED.DB")[0][2], Str("a"));
}

}  // namespace
}  // namespace db
