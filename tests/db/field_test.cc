/*
 * Sets values through fields of many types and checks what is kept, converted, cut or refused. The
 * tests share a fixture table with a single blank record, which they open, put in edit mode,
 * change and post. Results are read back through the fields, in one test after a reopen, or
 * straight from the file with test::ReadAll once FlushBuffers has run. A refused value raises a
 * database error.
 */
#include "platform/db/field.h"

#include <gtest/gtest.h>

#include "platform/db/field_family.h"
#include "platform/db/table.h"
#include "platform/text/exception.h"
#include "test_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::RaisesDbError;

class FieldTest : public test::Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    std::vector<pdx::FieldDef> defs = {
        Field("Name", FieldType::kAlpha, 5),      Field("Short", FieldType::kShort),
        Field("Long", FieldType::kLong),          Field("Logical", FieldType::kLogical),
        Field("Number", FieldType::kNumber),      Field("Money", FieldType::kMoney),
        Field("BCD", FieldType::kBcd, 2),         Field("Date", FieldType::kDate),
        Field("Time", FieldType::kTime),          Field("Stamp", FieldType::kTimestamp),
        Field("Bytes", FieldType::kBytes, 4),     Field("Memo", FieldType::kMemo, 15),
        Field("Graphic", FieldType::kGraphic, 11)};
    // The one record has a default value in each column, which reads as null. Edit needs a record
    // to work on, so the tests can start without inserting one.
    test::MakeTable(dir(), "VALUES.DB", defs, 0, {pdx::Record(defs.size())});
    table_.SetDatabaseName(test::kAlias);
    table_.SetTableName("VALUES.DB");
  }

  TTable table_;
};

// A blank reads as zero, false or empty text without an error, so only IsNull and the varNull type
// tell it from a real 0 or False.
TEST_F(FieldTest, BlankFieldsReadAsEmpty) {
  table_.Open();
  for (int i = 0; i < table_.FieldCount(); ++i) {
    TField* f = table_.Fields(i);
    SCOPED_TRACE(f->FieldName());
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(f->AsString(), "");
    EXPECT_EQ(f->Value().VarType(), varNull);
    EXPECT_EQ(f->AsInteger(), 0);
    EXPECT_FALSE(f->AsBoolean());
  }
}

TEST_F(FieldTest, ValuesSetAreWrittenAndReadBack) {
  struct Case {
    const char* field;
    Variant value;
    std::string text;   // AsString after the post
    TVarType var_type;  // of Value() after the post
  };
  // Far longer than the 15 given for the Memo column, to show that this size does not limit the
  // text.
  const std::string long_text(300, 'x');
  // The cases run in order on the same record, each writing over what is there. Values are
  // converted to the type of the field: " 34" becomes 34, and 2.0 fits a whole-number field
  // because it has no fraction. BCD shows its two declared decimals, so 1.5 reads "1.50". Bytes
  // fills "ab" with zeros up to its width of 4. Empty text in Name is stored as null, and dates
  // and times come back as strings.
  const Case cases[] = {
      {"Name", "abc", "abc", varString},
      {"Name", "abcdefgh", "abcde", varString},  // cut to the width
      {"Name", 42, "42", varString},
      {"Name", true, "True", varString},
      {"Name", Variant(), "", varNull},
      {"Name", "", "", varNull},
      {"Short", 12, "12", varInteger},
      {"Short", " 34", "34", varInteger},
      {"Short", 2.0, "2", varInteger},
      {"Long", "-2000000", "-2000000", varInteger},
      {"Long", true, "1", varInteger},
      {"Logical", true, "True", varBoolean},
      {"Logical", "false", "False", varBoolean},
      {"Logical", "T", "True", varBoolean},
      {"Logical", 0, "False", varBoolean},
      {"Number", 1.5, "1.5", varDouble},
      {"Number", "2.25", "2.25", varDouble},
      {"Number", 7, "7", varDouble},
      {"Money", 3, "3", varDouble},
      {"BCD", 1.5, "1.50", varDouble},
      {"BCD", "-12.34", "-12.34", varDouble},
      {"Date", "2024-02-29", "2024-02-29", varString},
      {"Time", "12:34:56", "12:34:56", varString},
      {"Stamp", "2024-01-02 03:04:05", "2024-01-02 03:04:05", varString},
      {"Bytes", "ab", std::string("ab\0\0", 4), varString},
      {"Memo", long_text, long_text, varString},
      {"Graphic", "\x89PNG\r\n", "\x89PNG\r\n", varString},
  };
  table_.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.value.ToString());
    TField* f = table_.FieldByName(c.field);
    table_.Edit();
    f->SetValue(c.value);
    table_.Post();
    // Reopening makes the checks below see the stored value instead of one still held by the
    // field.
    table_.Close();  // the fields made by the table go with it
    table_.Open();
    f = table_.FieldByName(c.field);
    EXPECT_EQ(f->AsString(), c.text);
    EXPECT_EQ(f->Value().VarType(), c.var_type);
  }
}

TEST_F(FieldTest, ValueTheFieldCannotTakeIsRefused) {
  struct Case {
    const char* field;
    Variant value;
  };
  // Each value fails for its own reason. 40000 is past 32767, the top of a 16-bit number; 1.5 has
  // a fraction, unlike the 2.0 accepted above; 2023 has no 29 February, let alone a 30th; a
  // timestamp needs its time part. Six characters do not fit the 4 of Bytes, and there they are
  // refused, whereas Name cuts text that is too long.
  const Case cases[] = {
      {"Short", "abc"},       {"Short", 40000},     {"Short", 1.5},       {"Long", "abc"},
      {"Long", "12x"},        {"Logical", "maybe"}, {"Number", "x"},      {"BCD", "1,5"},
      {"Date", "2023-02-30"}, {"Date", 5},          {"Time", "25:00:00"}, {"Stamp", "2024-01-02"},
      {"Bytes", "abcdef"},
  };
  table_.Open();
  table_.Edit();
  // Set before the refusals to show that they do not end or spoil the edit: the Post after the
  // loop must still write this value.
  table_.FieldByName("Name")->SetAsString("kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.value.ToString());
    TField* f = table_.FieldByName(c.field);
    EXPECT_TRUE(RaisesDbError([&] { f->SetValue(c.value); },
                              "Invalid value for field '" + std::string(c.field) + "'"));
    // These columns start out blank, so a null here means that the refused value left nothing
    // behind.
    EXPECT_TRUE(f->IsNull());
  }
  table_.Post();
  // ReadAll looks at the file and not at the table's buffers, so the posted record has to be
  // written out first.
  table_.FlushBuffers();
  EXPECT_EQ(test::ReadAll(dir(), "VALUES.DB")[0][0], test::Str("kept"));
}

TEST_F(FieldTest, NullAndClearEmptyAField) {
  table_.Open();
  table_.Edit();
  // Both fields are given values and posted first, so that the second edit has something to
  // remove.
  table_.FieldByName("Long")->SetAsInteger(5);
  table_.FieldByName("Name")->SetAsString("abc");
  table_.Post();
  table_.Edit();
  table_.FieldByName("Long")->SetValue(Variant::Null());
  table_.FieldByName("Name")->Clear();
  table_.Post();
  EXPECT_TRUE(table_.FieldByName("Long")->IsNull());
  EXPECT_TRUE(table_.FieldByName("Name")->IsNull());
  table_.FlushBuffers();
  // Record 0, column 2 is Long, counting from zero in the order of the definitions.
  EXPECT_EQ(test::ReadAll(dir(), "VALUES.DB")[0][2], test::Null());
}

TEST_F(FieldTest, DeclaredTextFieldCutsToItsOwnSize) {
  // Created before Open so that the table works with this field for the column. Its size of 3 is
  // less than the column's 5 and decides the cut, which is made on setting: "abc" is read back
  // before the Post.
  auto* name = new TStringField(&table_, "Name", 3);
  table_.Open();
  table_.Edit();
  name->SetAsString("abcdef");
  EXPECT_EQ(name->AsString(), "abc");
  table_.Post();
  table_.FlushBuffers();
  EXPECT_EQ(test::ReadAll(dir(), "VALUES.DB")[0][0], test::Str("abc"));
}

TEST_F(FieldTest, TypedAccessors) {
  table_.Open();
  table_.Edit();
  table_.FieldByName("Logical")->SetAsBoolean(true);
  table_.FieldByName("Long")->SetAsInteger(-7);
  table_.FieldByName("Number")->SetAsFloat(0.25);
  // On a text field SetAsBoolean writes a single letter, while SetValue with a boolean writes the
  // whole word, as the "True" case above shows. AsBoolean understands the letter.
  table_.FieldByName("Name")->SetAsBoolean(false);
  table_.Post();
  EXPECT_TRUE(table_.FieldByName("Logical")->AsBoolean());
  EXPECT_EQ(table_.FieldByName("Long")->AsInteger(), -7);
  EXPECT_EQ(table_.FieldByName("Long")->Value(), Variant(-7));
  EXPECT_DOUBLE_EQ(table_.FieldByName("Number")->AsFloat(), 0.25);
  EXPECT_EQ(table_.FieldByName("Name")->AsString(), "F");
  EXPECT_FALSE(table_.FieldByName("Name")->AsBoolean());
  // Reading text that is not a number raises the conversion error, not the database error that a
  // refused setting gives.
  EXPECT_THROW(table_.FieldByName("Name")->AsInteger(), text::EConvertError);
}

TEST_F(FieldTest, SettingNeedsEditModeAndAWritableField) {
  table_.Open();
  TField* name = table_.FieldByName("Name");
  EXPECT_TRUE(RaisesDbError([&] { name->SetAsString("x"); }, "Dataset not in edit or insert mode"));
  // The table is put in edit mode after this, so the second refusal can come only from the
  // read-only mark.
  name->SetReadOnly(true);
  table_.Edit();
  EXPECT_TRUE(RaisesDbError([&] { name->SetAsString("x"); }, "Field 'Name' cannot be modified"));
}

}  // namespace
}  // namespace db
