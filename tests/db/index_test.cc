/*
 * Adds, lists and deletes indexes through a closed TTable and compares its errors with those of
 * the engine. AddIndex and DeleteIndex work on the table itself, while IndexDefs is a list that
 * shows changes only after Update. The primary key is an index with an empty name. The fixture
 * table starts without a key, and each test builds the indexes it needs.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/db/database_error.h"
#include "platform/db/table.h"
#include "platform/engine/error.h"
#include "platform/engine/index.h"
#include "test_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::Int;
using test::RaisesDbError;
using test::Str;

class IndexTest : public test::Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    // A alone holds 1 twice, so it cannot be a unique key, but the pairs of A and C are (2,1),
    // (1,2) and (1,1), which differ. The tests for a good key and for a duplicate one both rest on
    // this.
    test::MakeTable(dir(), "SERIES.DB",
                    {Field("A", FieldType::kLong), Field("B", FieldType::kAlpha, 10),
                     Field("C", FieldType::kLong)},
                    0,
                    {{Int(2), Str("beta"), Int(1)},
                     {Int(1), Str("Alpha"), Int(2)},
                     {Int(1), Str("gamma"), Int(1)}});
    work_.SetDatabaseName(test::kAlias);
    work_.SetTableType(ttParadox);
    work_.SetTableName("series.db");
  }

  // The message the engine itself gives for `f`.
  static std::string EngineMessage(const std::function<void()>& f) {
    // An empty result means that `f` raised no engine error, so the caller has to check for it.
    // Exceptions of other types pass through.
    try {
      f();
    } catch (const pdx::EngineError& e) {
      return e.what();
    }
    return "";
  }

  TTable work_;
};

TEST_F(IndexTest, PrimaryKeyAndNamedIndexesAreAddedListedAndDeleted) {
  // The spaces around the names are dropped, as the list shows "A;C" below. The number 3 is
  // primary and unique together, and the 8 further down is case-insensitive.
  work_.AddIndex("", " A ; C ", TIndexOptions::FromBits(3));
  work_.AddIndex("", "A;C", {ixPrimary, ixUnique});  // declared again: nothing changes
  work_.AddIndex("ByB", "B", TIndexOptions::FromBits(8));
  work_.AddIndex("ByCB", "C;B", {ixCaseInsensitive});

  TIndexDefs& defs = work_.IndexDefs();
  defs.Update();
  ASSERT_EQ(defs.Count(), 3);
  // The primary key is listed first, under its empty name.
  EXPECT_EQ(defs[0].Name(), "");
  EXPECT_EQ(defs[0].Fields(), "A;C");
  EXPECT_EQ(defs[0].Options().Bits(), 3u);
  EXPECT_EQ(defs.Find("byb").Name(), "ByB");
  EXPECT_EQ(defs.Find("BYB").Fields(), "B");
  EXPECT_TRUE(defs.Find("ByB").Options().Contains(ixCaseInsensitive));
  EXPECT_EQ(defs.Find("bycb").Fields(), "C;B");
  EXPECT_TRUE(RaisesDbError([&] { defs.Find("ByA"); }, "Index 'ByA' not found"));

  // Index names are matched without regard to case, here as in Find, but are listed as they were
  // given.
  work_.DeleteIndex("BYB");
  EXPECT_EQ(defs.Count(), 3);  // until the next Update
  defs.Update();
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.IndexOf("ByB"), -1);

  // The table is keyed now and walks in key order.
  work_.Open();
  std::vector<std::string> order;
  // Open already stands on the first record, so the loop needs no First.
  for (; !work_.Eof(); work_.Next()) order.push_back(work_.FieldByName("B")->AsString());
  // By A and then C the keys run (1,1), (1,2), (2,1), which are gamma, Alpha and beta. The records
  // were stored with beta first.
  EXPECT_EQ(order, (std::vector<std::string>{"gamma", "Alpha", "beta"}));
  work_.IndexDefs().Update();  // open tables are read as well
  EXPECT_EQ(work_.IndexDefs().Count(), 2);
}

TEST_F(IndexTest, IndexIsRemadeUnderTheNameOfItsDescription) {
  // Differs from the later "ByName" in case and in its fields, so the checks can tell whether the
  // old index was really replaced.
  work_.AddIndex("byname", "B", {ixCaseInsensitive});
  // The primary key is declared again each time; then the old index is
  // looked up and dropped (a missing one is passed over) and made anew.
  for (const char* name : {"ByName", "Other"}) {
    SCOPED_TRACE(name);
    work_.AddIndex("", "A;C", {ixPrimary, ixUnique});
    work_.IndexDefs().Update();
    try {
      // Find raises an error for a missing name, so DeleteIndex is then skipped. That happens for
      // "Other", while "ByName" finds the old "byname" and drops it.
      work_.IndexDefs().Find(name);
      work_.DeleteIndex(name);
    } catch (const EDatabaseError&) {
    }
    work_.AddIndex(name, "B ; A", {ixCaseInsensitive});
  }
  work_.IndexDefs().Update();
  // The key, ByName and Other make three; an old index left in place would add to the count.
  ASSERT_EQ(work_.IndexDefs().Count(), 3);
  EXPECT_EQ(work_.IndexDefs()[0].Fields(), "A;C");
  EXPECT_EQ(work_.IndexDefs().Find("byname").Name(), "ByName");
  EXPECT_EQ(work_.IndexDefs().Find("byname").Fields(), "B;A");
  EXPECT_EQ(work_.IndexDefs().Find("other").Fields(), "B;A");
}

TEST_F(IndexTest, EngineRefusalsComeThroughUnchanged) {
  // `layer` and `engine` ask for the same change, one through TTable and one directly, so the
  // expected message need not be written out here.
  struct Case {
    const char* name;
    std::function<void()> layer;
    std::function<void()> engine;
  };
  pdx::IndexDef unknown_field;
  unknown_field.name = "ByD";
  unknown_field.fields = {"D"};
  pdx::IndexDef duplicate_key;
  duplicate_key.fields = {"A"};
  duplicate_key.primary = duplicate_key.unique = true;
  const Case cases[] = {
      {"unknown field", [&] { work_.AddIndex("ByD", "D", {ixCaseInsensitive}); },
       [&] { pdx::AddIndex(dir(), "series.db", unknown_field); }},
      {"duplicate key",
       [&] {
         work_.AddIndex("", "A", {ixPrimary, ixUnique});
       },
       [&] { pdx::AddIndex(dir(), "series.db", duplicate_key); }},
      {"missing index", [&] { work_.DeleteIndex("Nope"); },
       [&] { pdx::DeleteIndex(dir(), "series.db", "Nope"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine goes first and must fail without changing the table, or the layer would not meet
    // the same conditions.
    std::string message = EngineMessage(c.engine);
    ASSERT_FALSE(message.empty());
    EXPECT_TRUE(RaisesDbError(c.layer, message));
  }
  // The refused key on A must not cost a record: both rows with A = 1 are still there.
  EXPECT_EQ(test::ReadAll(dir(), "SERIES.DB").size(), 3u);
}

TEST_F(IndexTest, IndexesChangeOnlyOnAClosedTable) {
  work_.Open();
  EXPECT_TRUE(RaisesDbError([&] { work_.AddIndex("ByB", "B", {ixCaseInsensitive}); },
                            "Cannot perform this operation on an open dataset"));
  // No index ByB exists, yet the error is about the open table, so that check comes before the
  // index is looked up.
  EXPECT_TRUE(RaisesDbError([&] { work_.DeleteIndex("ByB"); },
                            "Cannot perform this operation on an open dataset"));
}

}  // namespace
}  // namespace db
