// Values as the engine shell prints and reads them.
#include "platform/engine/value_text.h"

#include <gtest/gtest.h>

#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

using test::Date;
using test::Field;
using test::Stamp;
using test::Text;
using test::Time;

// Checks the conversion between field values and shell text in both directions: ParseValue reads
// text under a FieldDef, and FormatValue prints a Value under the same FieldDef. The tests share
// these field constants, whose names reappear in the expected error messages, so renaming a field
// means changing those messages too. Canonical texts are compared both ways, other accepted
// spellings only when parsed, and refused texts by error kind and exact message. FormatDouble is
// also tested directly.
const FieldDef kShort = Field("S", FieldType::kShort, 2);
const FieldDef kLong = Field("N", FieldType::kLong, 4);
const FieldDef kAuto = Field("Id", FieldType::kAutoInc, 4);
const FieldDef kNumber = Field("Num", FieldType::kNumber, 8);
const FieldDef kMoney = Field("Price", FieldType::kMoney, 8);
const FieldDef kDate = Field("Born", FieldType::kDate, 4);
const FieldDef kTime = Field("At", FieldType::kTime, 4);
const FieldDef kStamp = Field("Stamp", FieldType::kTimestamp, 8);
const FieldDef kLogical = Field("Flag", FieldType::kLogical, 1);
// The 2 acts as the number of decimals: "1.23" is read, while "1.234" is refused for having more
// than 2.
const FieldDef kBcd = Field("Amount", FieldType::kBcd, 2);
const FieldDef kAlpha = Field("Title", FieldType::kAlpha, 40);
const FieldDef kMemo = Field("Notes", FieldType::kMemo, 20);
const FieldDef kBytes = Field("Raw", FieldType::kBytes, 3);
const FieldDef kGraphic = Field("Pic", FieldType::kGraphic, 10);

// Texts that format and parse into each other.
TEST(ValueTextTest, CanonicalTextsRoundTrip) {
  // The text must be exactly what FormatValue prints, because each row is checked in both
  // directions. A spelling that is only readable, such as "1.50", belongs in
  // AcceptsOtherSpellings.
  struct Case {
    FieldDef field;
    std::string text;
    Value value;
  };
  // 0.1 + 0.2 needs all 17 digits, since "0.3" would read back as a different double. Times print
  // milliseconds as three digits, and only when they are not zero: 250 gives ".250", while
  // midnight is plain "00:00:00". Binary fields use two hex digits per byte, so "BM" is "424d".
  // The Bytes value passes its length 3 because its leading zero byte would otherwise end the
  // string at once.
  const Case cases[] = {
      {kShort, "-2", Value::Int(-2)},
      {kShort, "32767", Value::Int(32767)},
      {kLong, "2147483647", Value::Int(2147483647)},
      {kLong, "-1", Value::Int(-1)},
      {kAuto, "7", Value::Int(7)},
      {kNumber, "12.34", Value::Double(12.34)},
      {kNumber, "-0.01", Value::Double(-0.01)},
      {kNumber, "0.1", Value::Double(0.1)},
      {kNumber, "1e+20", Value::Double(1e20)},
      {kNumber, "0.30000000000000004", Value::Double(0.1 + 0.2)},
      {kMoney, "100.5", Value::Double(100.5)},
      {kDate, "1996-05-04", Date(1996, 5, 4)},
      {kDate, "0001-01-01", Date(1, 1, 1)},
      {kDate, "2000-02-29", Date(2000, 2, 29)},
      {kTime, "01:00:01", Time(1, 0, 1)},
      {kTime, "23:59:59.999", Time(23, 59, 59, 999)},
      {kTime, "00:00:00", Time(0, 0, 0)},
      {kStamp, "2020-02-01 01:00:01", Stamp(2020, 2, 1, 1, 0, 1)},
      {kStamp, "2011-11-11 11:11:11.250", Stamp(2011, 11, 11, 11, 11, 11, 250)},
      {kLogical, "true", Value::Bool(true)},
      {kLogical, "false", Value::Bool(false)},
      {kBcd, "1.23", Text("1.23")},
      {kBcd, "-1.23", Text("-1.23")},
      {kAlpha, text::A("Война и мир"), Text(text::A("Война и мир"))},
      {kMemo, "line one\nline two", Text("line one\nline two")},
      {kBytes, "00ff10", Value::Str(std::string("\x00\xff\x10", 3))},
      {kGraphic, "424d", Value::Str("BM")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FieldTypeName(c.field.type)) + " " + c.text);
    EXPECT_EQ(ParseValue(c.field, c.text), c.value);
    // Formats the expected value rather than the parsed one, so a parsing failure does not distort
    // the result for printing.
    EXPECT_EQ(FormatValue(c.field, c.value), c.text);
  }
}

TEST(ValueTextTest, EmptyTextIsNullForEveryType) {
  for (const FieldDef& f :
       {kShort, kLong, kNumber, kDate, kTime, kStamp, kLogical, kBcd, kAlpha, kBytes}) {
    SCOPED_TRACE(FieldTypeName(f.type));
    // Null has no marker of its own in text, so empty input to an Alpha field gives null and not a
    // zero-length string.
    EXPECT_TRUE(ParseValue(f, "").null);
    EXPECT_EQ(FormatValue(f, Value::Null()), "");
  }
}

// Other spellings that are read, and what they mean.
TEST(ValueTextTest, AcceptsOtherSpellings) {
  struct Case {
    FieldDef field;
    std::string text;
    Value value;
  };
  // These texts do not print back as written: "T" becomes true, which prints as "true". Hex digits
  // are read in either case, and the Bcd text "7" is kept without padding to two decimals.
  const Case cases[] = {
      {kLogical, "1", Value::Bool(true)},
      {kLogical, "T", Value::Bool(true)},
      {kLogical, "True", Value::Bool(true)},
      {kLogical, "0", Value::Bool(false)},
      {kLogical, "F", Value::Bool(false)},
      {kNumber, "1.50", Value::Double(1.5)},
      {kNumber, "-3", Value::Double(-3)},
      {kBytes, "00FF10", Value::Str(std::string("\0\xff\x10", 3))},
      {kBcd, "7", Text("7")},
      {kLong, "-0", Value::Int(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseValue(c.field, c.text), c.value);
  }
}

TEST(ValueTextTest, RefusesTextsThatAreNotValues) {
  struct Case {
    FieldDef field;
    std::string text;
    std::string message;
  };
  // The rows sit on the edges of each rule. A fraction of a second needs three digits, so
  // "12:00:00.5" fails, and a Timestamp needs its time part. "1e999" is beyond the range of a
  // double. For Bytes, "abc" has valid hex digits but an odd count, while "zz" has an even count
  // but no hex digits.
  const Case cases[] = {
      {kDate, "2023-02-30", "field Born: '2023-02-30' is not a valid Date value"},
      {kDate, "2023-13-01", "field Born: '2023-13-01' is not a valid Date value"},
      {kDate, "0000-01-01", "field Born: '0000-01-01' is not a valid Date value"},
      {kDate, "1996-05-04x", "field Born: '1996-05-04x' is not a valid Date value"},
      {kDate, "04.05.1996", "field Born: '04.05.1996' is not a valid Date value"},
      {kTime, "12:60:00", "field At: '12:60:00' is not a valid Time value"},
      {kTime, "24:00:00", "field At: '24:00:00' is not a valid Time value"},
      {kTime, "12:00:60", "field At: '12:00:60' is not a valid Time value"},
      {kTime, "12:00:00.5", "field At: '12:00:00.5' is not a valid Time value"},
      {kTime, "noon", "field At: 'noon' is not a valid Time value"},
      {kStamp, "2020-02-01", "field Stamp: '2020-02-01' is not a valid Timestamp value"},
      {kStamp, "2020-02-30 01:00:00",
       "field Stamp: '2020-02-30 01:00:00' is not a valid Timestamp value"},
      {kLong, "abc", "field N: 'abc' is not a valid Long value"},
      {kLong, "12x", "field N: '12x' is not a valid Long value"},
      {kLong, "1.5", "field N: '1.5' is not a valid Long value"},
      {kLong, "99999999999999999999", "field N: '99999999999999999999' is not a valid Long value"},
      {kShort, "-", "field S: '-' is not a valid Short value"},
      {kAuto, "one", "field Id: 'one' is not a valid AutoInc value"},
      {kNumber, "abc", "field Num: 'abc' is not a valid Number value"},
      {kNumber, "nan", "field Num: 'nan' is not a valid Number value"},
      {kNumber, "inf", "field Num: 'inf' is not a valid Number value"},
      {kNumber, "1,5", "field Num: '1,5' is not a valid Number value"},
      {kMoney, "1e999", "field Price: '1e999' is not a valid Money value"},
      {kLogical, "yes", "field Flag: 'yes' is not a valid Logical value"},
      {kBytes, "abc", "field Raw: 'abc' is not a valid Bytes value"},
      {kBytes, "zz", "field Raw: 'zz' is not a valid Bytes value"},
      {kGraphic, "4g", "field Pic: '4g' is not a valid Graphic value"},
      {kBcd, "1.234", "field Amount: '1.234' has more than 2 decimals"},
      {kBcd, "1e5", "field Amount: '1e5' is not a decimal number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The lambda delays the parse so that the error is raised inside RaisesExactly.
    EXPECT_TRUE(
        test::RaisesExactly([&] { ParseValue(c.field, c.text); }, ErrorKind::kInvalid, c.message));
  }
}

TEST(ValueTextTest, DoublesPrintShortestTextThatReadsBack) {
  const double values[] = {0.1, 1.0 / 3, 12.34, -0.01, 1e-300, 123456789012345678.0, 2.5e15};
  for (double d : values) {
    SCOPED_TRACE(d);
    std::string s = FormatDouble(d);
    // Exact equality is intended, as a tolerance would hide lost digits.
    EXPECT_EQ(std::stod(s), d);
  }
  // Reading back would also succeed with needless digits, so these two lines pin the short form; a
  // whole number prints without a decimal point.
  EXPECT_EQ(FormatDouble(12.34), "12.34");
  EXPECT_EQ(FormatDouble(100), "100");
}

}  // namespace
}  // namespace pdx
