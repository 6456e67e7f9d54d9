/*
 * Checks which records a filter expression lets through and when a faulty expression is reported.
 * The text of the filter and the switch that applies it are set separately. An open table reads
 * the text when the switch is turned on, or at once if it is already on; a closed table reads it
 * on Open. The fixture's five records hold repeated types, names differing only in case, and
 * blanks, so that each rule of comparison picks its own set of IDs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/table.h"
#include "test_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::Int;
using test::Null;
using test::RaisesDbError;
using test::Str;

class FilterTest : public test::Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    test::MakeTable(dir(), "LINKS.DB",
                    {Field("ID", FieldType::kLong), Field("Type", FieldType::kAlpha, 2),
                     Field("N", FieldType::kLong), Field("Name", FieldType::kAlpha, 10)},
                    1,
                    {{Int(1), Str("1"), Int(10), Str("Ann")},
                     {Int(2), Str("2"), Int(20), Str("bob")},
                     {Int(3), Str("1"), Int(30), Str("Bob")},
                     {Int(4), Str("10"), Int(40), Null()},
                     {Int(5), Null(), Null(), Str("O'Neil")}});
    table_.SetDatabaseName(test::kAlias);
    table_.SetTableName("LINKS.DB");
  }

  // Walks from the first record to the end, so it moves the table's position. The IDs come in
  // table order, which the expected lists follow.
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (table_.First(); !table_.Eof(); table_.Next()) {
      ids.push_back(table_.FieldByName("ID")->AsInteger());
    }
    return ids;
  }

  TTable table_;
};

TEST_F(FilterTest, RecordsOfTheSetAndTheirCount) {
  struct Case {
    const char* filter;
    std::vector<int> ids;
  };
  // Field names and the words AND, OR and NOT ignore case, but text values do not: 'Bob' and 'bob'
  // find different records. A doubled quote inside a text stands for one. The constant is fitted
  // to the field, so Type=10 finds the text "10" and N='30' the number 30. In the case with
  // brackets, the OR gives 1, 2 and 3, and NOT N=30 then drops 3.
  const Case cases[] = {
      {"Type='1'", {1, 3}},  // whole value: "10" is not "1"
      {"Type<>'1'", {2, 4, 5}},
      {"Type=''", {5}},  // a blank text is the empty text
      {"Name='Bob'", {3}},
      {"Name='bob'", {2}},
      {"Name='O''Neil'", {5}},
      {"N=20", {2}},
      {"N<>20", {1, 3, 4}},  // a blank number compares with nothing
      {"N>15 AND N<35", {2, 3}},
      {"N<=10 OR N>=40", {1, 4}},
      {"NOT Type='1'", {2, 4, 5}},
      {"(Type='1' OR Type='2') AND NOT N=30", {1, 2}},
      {"type = '1' and n = 10", {1}},
      {"[Type]='2'", {2}},
      {"\"Name\" = 'Ann'", {1}},
      {"Type=10", {4}},
      {"N='30'", {3}},
      {"N=-5 OR N=30.0", {3}},
  };
  table_.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    table_.SetFilter(c.filter);
    table_.SetFiltered(true);
    EXPECT_EQ(Ids(), c.ids);
    EXPECT_EQ(table_.RecordCount(), static_cast<int>(c.ids.size()));
    // The full count must return each time, which also means that the next SetFilter is made with
    // the filter off.
    table_.SetFiltered(false);
    EXPECT_EQ(table_.RecordCount(), 5);
  }
}

TEST_F(FilterTest, FilterThatCannotBeReadIsRefused) {
  struct Case {
    const char* filter;
    const char* message;
  };
  // Text that stops too early is called incomplete, and a token that does not fit is named after
  // "near". An unclosed quote belongs to the second kind, with the rest of the text as its token.
  // An unknown field has a message of its own.
  const Case cases[] = {
      {"Type=", "Filter \"Type=\": incomplete expression"},
      {"Type='1' AND", "Filter \"Type='1' AND\": incomplete expression"},
      {"(Type='1'", "Filter \"(Type='1'\": incomplete expression"},
      {"Type='1", "Filter \"Type='1\": near \"'1\": syntax error"},
      {"Type $ '1'", "Filter \"Type $ '1'\": near \"$\": syntax error"},
      {"Type '1'", "Filter \"Type '1'\": near \"'1'\": syntax error"},
      {"Type='1')", "Filter \"Type='1')\": near \")\": syntax error"},
      {"Type=='1'", "Filter \"Type=='1'\": near \"=\": syntax error"},
      {"Kind='1'", "Field 'Kind' not found"},
  };
  table_.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    table_.SetFilter(c.filter);
    EXPECT_TRUE(RaisesDbError([&] { table_.SetFiltered(true); }, c.message));
    EXPECT_FALSE(table_.Filtered());
    EXPECT_EQ(table_.RecordCount(), 5);
  }
  table_.Close();
  table_.SetFilter("Type=");
  // With the table closed the faulty text is accepted here, and the error waits for Open, which
  // then leaves the table closed.
  table_.SetFiltered(true);
  EXPECT_TRUE(RaisesDbError([&] { table_.Open(); }, "Filter \"Type=\": incomplete expression"));
  EXPECT_FALSE(table_.Active());
}

TEST_F(FilterTest, ChangingTheFilterOfAnOpenTableGoesToTheFirstRecordOfTheNewSet) {
  table_.SetFilter("Type='1'");
  table_.SetFiltered(true);
  table_.Open();
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 1);
  // The filter is already on, so the new text applies at once and the position moves from record 1
  // to record 2.
  table_.SetFilter("Type='2'");
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(
      RaisesDbError([&] { table_.SetFilter("Type="); }, "Filter \"Type=\": incomplete expression"));
  // A refused text does not replace the one in force: the old filter and its single record remain.
  EXPECT_EQ(table_.Filter(), "Type='2'");
  EXPECT_EQ(table_.RecordCount(), 1);
}

}  // namespace
}  // namespace db
