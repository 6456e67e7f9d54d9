// Values inside records: the exact bytes of each type, NULLs, the order that
// memcmp gives, and the values a field refuses.
#include "platform/engine/internal/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

using test::Date;
using test::Field;
using test::Stamp;
using test::Text;
using test::Time;

// "80 01" or "8001" -> bytes.
std::string Hex(const std::string& text) {
  std::string out;
  std::string digits;
  for (char c : text) {
    // Spaces go first, so the grouping in a case's hex text carries no meaning: "80 01", "8001"
    // and the trailing space that Repeat leaves all give the same bytes.
    if (c != ' ') digits += c;
  }
  // Digits are taken in pairs, and a last digit without a partner is dropped silently, so "80 0"
  // gives the single byte 80. Tests that depend on the length have to check it themselves.
  for (size_t k = 0; k + 1 < digits.size(); k += 2) {
    out += static_cast<char>(std::stoi(digits.substr(k, 2), nullptr, 16));
  }
  return out;
}

// One fixed spelling, upper case with single spaces, so that two byte strings can be compared as
// text and a failed expectation prints readable bytes.
std::string ToHex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The loop variable has to be unsigned: where char is signed, a byte such as C2 would be
  // negative and c >> 4 would index before the start of the digit table.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Gives the hex text of n equal bytes, each followed by a space, so more bytes can be appended
// directly: Repeat("00", 14) + "01 23" describes 16 bytes.
std::string Repeat(const char* hex_byte, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += std::string(hex_byte) + " ";
  return out;
}

// Encodes into a buffer of exactly the field's width, filled beforehand with 55. A byte that
// EncodeValue failed to write would show up as 55 instead of passing for zero padding, which is
// what makes the NULL and padding expectations meaningful.
std::string Encoded(const FieldDef& f, const Value& v) {
  std::string out(static_cast<size_t>(FieldBytes(f)), '\x55');
  EncodeValue(f, v, out.data());
  return out;
}

// The field names matter: the refusal test expects them in its messages, as in "field Count: ...".
// The last argument is the width in bytes for most types, but for BCD it is the number of
// decimals; a BCD value takes 17 bytes whatever that number is.
const FieldDef kShort = Field("Count", FieldType::kShort, 2);
const FieldDef kLong = Field("Big", FieldType::kLong, 4);
const FieldDef kAuto = Field("Id", FieldType::kAutoInc, 4);
const FieldDef kDate = Field("Born", FieldType::kDate, 4);
const FieldDef kTime = Field("At", FieldType::kTime, 4);
const FieldDef kNumber = Field("Ratio", FieldType::kNumber, 8);
const FieldDef kMoney = Field("Price", FieldType::kMoney, 8);
const FieldDef kStamp = Field("Stamp", FieldType::kTimestamp, 8);
const FieldDef kLogical = Field("Flag", FieldType::kLogical, 1);
const FieldDef kAlpha = Field("Name", FieldType::kAlpha, 20);
const FieldDef kBytes = Field("Raw", FieldType::kBytes, 4);
const FieldDef kBcd2 = Field("Amount", FieldType::kBcd, 2);
const FieldDef kBcd0 = Field("Whole", FieldType::kBcd, 0);
const FieldDef kBcd32 = Field("Tiny", FieldType::kBcd, 32);

// The value read back is listed apart from the value written because storing can normalise it:
// "+7.5" comes back as "7.50", a one-byte value in a four-byte field comes back padded with zeros,
// and -0.0 comes back as 0.0.
struct EncodeCase {
  const char* name;
  FieldDef field;
  Value value;
  std::string hex;
  Value decoded;  // what reading the bytes gives back
};

std::vector<EncodeCase> EncodeCases() {
  const Value minus_zero = Value::Double(-0.0);
  return {
      {"short 1", kShort, Value::Int(1), "80 01", Value::Int(1)},
      {"short 256", kShort, Value::Int(256), "81 00", Value::Int(256)},
      {"short -2", kShort, Value::Int(-2), "7F FE", Value::Int(-2)},
      {"short max", kShort, Value::Int(32767), "FF FF", Value::Int(32767)},
      {"short min", kShort, Value::Int(-32767), "00 01", Value::Int(-32767)},
      {"short 0", kShort, Value::Int(0), "80 00", Value::Int(0)},
      {"long 1", kLong, Value::Int(1), "80 00 00 01", Value::Int(1)},
      {"long -1", kLong, Value::Int(-1), "7F FF FF FF", Value::Int(-1)},
      {"long min", kLong, Value::Int(-2147483647), "00 00 00 01", Value::Int(-2147483647)},
      {"autoinc 1", kAuto, Value::Int(1), "80 00 00 01", Value::Int(1)},
      {"date 1996-05-04", kDate, Date(1996, 5, 4), "80 0B 1E CF", Date(1996, 5, 4)},
      {"date 0001-01-01", kDate, Date(1, 1, 1), "80 00 00 01", Date(1, 1, 1)},
      {"time 01:00:01", kTime, Time(1, 0, 1), "80 36 F2 68", Time(1, 0, 1)},
      {"time midnight", kTime, Time(0, 0, 0), "80 00 00 00", Time(0, 0, 0)},
      {"number 1.0", kNumber, Value::Double(1.0), "BF F0 00 00 00 00 00 00", Value::Double(1.0)},
      {"number -1.0", kNumber, Value::Double(-1.0), "40 0F FF FF FF FF FF FF", Value::Double(-1.0)},
      {"number 12.34", kNumber, Value::Double(12.34), "C0 28 AE 14 7A E1 47 AE",
       Value::Double(12.34)},
      {"number -0.01", kNumber, Value::Double(-0.01), "40 7B 85 1E B8 51 EB 84",
       Value::Double(-0.01)},
      {"number 100.5", kNumber, Value::Double(100.5), "C0 59 20 00 00 00 00 00",
       Value::Double(100.5)},
      {"number 0", kNumber, Value::Double(0.0), "80 00 00 00 00 00 00 00", Value::Double(0.0)},
      // -0.0 would encode as 7F FF ..., a negative that sorts before zero.
      {"number -0.0", kNumber, minus_zero, "80 00 00 00 00 00 00 00", Value::Double(0.0)},
      {"money 12.34", kMoney, Value::Double(12.34), "C0 28 AE 14 7A E1 47 AE",
       Value::Double(12.34)},
      {"timestamp 2020-02-01 01:00:01", kStamp, Stamp(2020, 2, 1, 1, 0, 1),
       "C2 CC F9 8A CB 19 34 00", Stamp(2020, 2, 1, 1, 0, 1)},
      {"logical false", kLogical, Value::Bool(false), "80", Value::Bool(false)},
      {"logical true", kLogical, Value::Bool(true), "81", Value::Bool(true)},
      {"alpha cp1251", kAlpha, Text(text::A("Книга")), "CA ED E8 E3 E0 " + Repeat("00", 15),
       Text(text::A("Книга"))},
      {"alpha full width", Field("Code", FieldType::kAlpha, 3), Text("ABC"), "41 42 43",
       Text("ABC")},
      {"bytes", kBytes, Value::Str(std::string("\x01\x00\xFF\x7F", 4)), "01 00 FF 7F",
       Value::Str(std::string("\x01\x00\xFF\x7F", 4))},
      {"bytes short value padded", kBytes, Value::Str("\x01"), "01 00 00 00",
       Value::Str(std::string("\x01\x00\x00\x00", 4))},
      {"bcd 1.23", kBcd2, Text("1.23"), "C2 " + Repeat("00", 14) + "01 23", Text("1.23")},
      {"bcd -1.23", kBcd2, Text("-1.23"), "42 " + Repeat("FF", 14) + "FE DC", Text("-1.23")},
      {"bcd 1 without decimals", kBcd0, Text("1"), "C0 " + Repeat("00", 15) + "01", Text("1")},
      {"bcd 32 decimals", kBcd32, Text("0.5"), "E0 50 " + Repeat("00", 15),
       Text("0." + std::string("5") + std::string(31, '0'))},
      {"bcd zero", kBcd2, Text("0"), "C2 " + Repeat("00", 16), Text("0.00")},
      {"bcd minus zero is zero", kBcd2, Text("-0.00"), "C2 " + Repeat("00", 16), Text("0.00")},
      {"bcd fewer decimals", kBcd2, Text("+7.5"), "C2 " + Repeat("00", 14) + "07 50", Text("7.50")},
      {"bcd 30 integer digits", kBcd2, Text(std::string(30, '9')), "C2 " + Repeat("99", 15) + "00",
       Text(std::string(30, '9') + ".00")},
  };
}

TEST(CodecTest, EncodesExactBytesAndDecodesThemBack) {
  for (const EncodeCase& c : EncodeCases()) {
    SCOPED_TRACE(c.name);
    std::string bytes = Encoded(c.field, c.value);
    // The expected text goes through Hex and back so that both sides have the same spacing;
    // compared directly, the trailing space from Repeat would make equal bytes differ.
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));
    EXPECT_EQ(DecodeValue(c.field, bytes.data()), c.decoded);
  }
}

TEST(CodecTest, NullIsAllZeroForEveryType) {
  const FieldDef fields[] = {kShort, kLong,    kAuto,  kDate,  kTime, kNumber, kMoney,
                             kStamp, kLogical, kAlpha, kBytes, kBcd2, kBcd32};
  for (const FieldDef& f : fields) {
    SCOPED_TRACE(FieldTypeName(f.type));
    std::string bytes = Encoded(f, Value::Null());
    // The bytes before encoding were 55, so zeros here mean that the encoder wrote the whole
    // width. No ordinary zero collides with this pattern, since the flipped top bit turns a short
    // 0 into 80 00.
    EXPECT_EQ(bytes, std::string(static_cast<size_t>(FieldBytes(f)), '\0'));
    EXPECT_TRUE(IsNullField(bytes.data(), FieldBytes(f)));
    EXPECT_TRUE(DecodeValue(f, bytes.data()).null);
  }
}

TEST(CodecTest, EmptyAlphaIsNull) {
  std::string bytes = Encoded(kAlpha, Value::Str(""));
  EXPECT_TRUE(DecodeValue(kAlpha, bytes.data()).null);
}

// Digits A-F left in the low fraction by conversions from double read as 0,
// and so do the digits after them; a negative value they leave at zero is
// zero, without a sign.
TEST(CodecTest, BcdNoiseNibblesReadAsZero) {
  struct Case {
    const char* name;
    FieldDef field;
    std::string hex;
    std::string text;
  };
  // With two decimals, 01 2F holds the digits 1, 2, F and reads as 1.20. The negative rows are
  // complemented first: FE D0 is again 01 2F, and F0 is 0F, which leaves nothing but zero and so
  // loses its sign. In 1A 23 the A clears the 2 and 3 after it as well, giving 1000 and not 1023.
  const Case cases[] = {
      {"in the fraction", kBcd2, "C2 " + Repeat("00", 14) + "01 2F", "1.20"},
      {"in a negative fraction", kBcd2, "42 " + Repeat("FF", 14) + "FE D0", "-1.20"},
      {"all that a negative value has", kBcd2, "42 " + Repeat("FF", 15) + "F0", "0.00"},
      {"in the integer part", kBcd0, "C0 " + Repeat("00", 14) + "1A 23", "1000"},
      {"before any digit", kBcd0, "C0 " + Repeat("00", 14) + "0A 23", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are handed straight to the decoder because EncodeValue could not produce them: it
    // takes decimal text and refuses anything else.
    std::string bytes = Hex(c.hex);
    EXPECT_EQ(DecodeValue(c.field, bytes.data()), Text(c.text));
  }
}

// Encoded values compare with memcmp in numeric order, NULL first: keys and
// indexes rely on it.
TEST(CodecTest, EncodedBytesSortInValueOrder) {
  struct Series {
    FieldDef field;
    std::vector<Value> ascending;
  };
  // The tight spots are the edges: NULL is 00 00 and the lowest short, -32767, is 00 01, directly
  // above it; -1 is 7F FF and 0 is 80 00. Negative doubles and BCD values sort properly because
  // their complement makes a larger magnitude a smaller byte string.
  const Series series[] = {
      {kShort,
       {Value::Null(), Value::Int(-32767), Value::Int(-2), Value::Int(-1), Value::Int(0),
        Value::Int(1), Value::Int(255), Value::Int(256), Value::Int(32767)}},
      {kLong,
       {Value::Null(), Value::Int(-2147483647), Value::Int(-70000), Value::Int(-1), Value::Int(0),
        Value::Int(1), Value::Int(70000), Value::Int(2147483647)}},
      {kNumber,
       {Value::Null(), Value::Double(-1e300), Value::Double(-100.5), Value::Double(-1),
        Value::Double(-0.01), Value::Double(0), Value::Double(1e-300), Value::Double(0.01),
        Value::Double(1), Value::Double(12.34), Value::Double(1e300)}},
      {kDate,
       {Value::Null(), Date(1, 1, 1), Date(1899, 12, 30), Date(1996, 5, 4), Date(9999, 12, 31)}},
      {kBcd2,
       {Value::Null(), Text("-1000"), Text("-1.23"), Text("-0.01"), Text("0"), Text("0.01"),
        Text("1.23"), Text("1000")}},
  };
  for (const Series& s : series) {
    SCOPED_TRACE(FieldTypeName(s.field.type));
    // Comparing neighbours is enough, since a strict order between each pair carries over to the
    // whole series. A value inserted in the wrong place fails the test, so the lists must stay
    // strictly ascending, without duplicates.
    for (size_t k = 1; k < s.ascending.size(); ++k) {
      SCOPED_TRACE(k);
      std::string a = Encoded(s.field, s.ascending[k - 1]);
      std::string b = Encoded(s.field, s.ascending[k]);
      EXPECT_LT(std::memcmp(a.data(), b.data(), a.size()), 0);
    }
  }
}

TEST(CodecTest, RefusesValuesTheFieldCannotHold) {
  struct Case {
    const char* name;
    FieldDef field;
    Value value;
    std::string message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The limits sit one step past the last value that fits. A short -32768 is 80 00, which the
  // flipped top bit would turn into 00 00, the NULL pattern. Day 3652059 is 9999-12-31, so 3652060
  // is refused; 86400000 is 24 x 60 x 60 x 1000 ms, one past the end of the day. Of the 32 BCD
  // digits two are decimals here, so 30 integer digits fit and 31 do not.
  const Case cases[] = {
      // All-zero bytes mean NULL, so the most negative integers have no encoding.
      {"short -32768", kShort, Value::Int(-32768), "field Count: value -32768 out of range"},
      {"short 32768", kShort, Value::Int(32768), "field Count: value 32768 out of range"},
      {"long -2^31", kLong, Value::Int(-2147483648LL), "field Big: value -2147483648 out of range"},
      {"long 2^31", kLong, Value::Int(2147483648LL), "field Big: value 2147483648 out of range"},
      {"autoinc -2^31", kAuto, Value::Int(-2147483648LL),
       "field Id: value -2147483648 out of range"},
      {"date 0", kDate, Value::Int(0), "field Born: value 0 out of range"},
      {"date after 9999-12-31", kDate, Value::Int(3652060),
       "field Born: value 3652060 out of range"},
      {"time 24:00", kTime, Value::Int(86400000), "field At: value 86400000 out of range"},
      {"time negative", kTime, Value::Int(-1), "field At: value -1 out of range"},
      {"alpha too wide", kAlpha, Value::Str(std::string(21, 'x')),
       "field Name: value of 21 bytes is wider than the field (20)"},
      {"bytes too wide", kBytes, Value::Str("12345"),
       "field Raw: value of 5 bytes is wider than the field (4)"},
      {"number nan", kNumber, Value::Double(std::nan("")),
       "field Ratio: value is not a finite number"},
      {"money infinite", kMoney, Value::Double(inf), "field Price: value is not a finite number"},
      {"timestamp infinite", kStamp, Value::Double(-inf),
       "field Stamp: value is not a finite number"},
      {"bcd too many decimals", kBcd2, Text("1.234"),
       "field Amount: '1.234' has more than 2 decimals"},
      {"bcd too many digits", kBcd2, Text(std::string(31, '1')),
       "field Amount: '" + std::string(31, '1') + "' has too many digits"},
      {"bcd not a number", kBcd2, Text("abc"), "field Amount: 'abc' is not a decimal number"},
      {"bcd sign only", kBcd2, Text("-"), "field Amount: '-' is not a decimal number"},
      {"bcd two points", kBcd2, Text("1.2.3"), "field Amount: '1.2.3' is not a decimal number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer has the field's full width even though a refusal is expected, so an encoder that
    // wrote before it raised would fail the expectation rather than overrun memory.
    std::string buf(static_cast<size_t>(FieldBytes(c.field)), '\0');
    EXPECT_TRUE(test::RaisesExactly([&] { EncodeValue(c.field, c.value, buf.data()); },
                                    ErrorKind::kInvalid, c.message));
  }
}

// What tells a record from garbage in a damaged block: every value the
// encoder writes reads, and so do the values other programs were found to
// write; bytes no writer stores do not, each with its reason.
TEST(CodecTest, ValueFaultTellsValuesFromGarbage) {
  // The check must not be stricter than the writer: whatever EncodeValue produces has to pass, or
  // sound records would be reported as damage.
  for (const EncodeCase& c : EncodeCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValueFault(c.field, Encoded(c.field, c.value).data()), "");
  }
  // The 14 bytes are a 4-byte leader and a 10-byte descriptor: address, length and modification
  // number. A length of 2 fits the leader, so the address must be zero, while 2B 02 00 00 is 555
  // bytes and needs an address in the .MB. Leader bytes past the length must be zero for a memo;
  // the graphic row has 36 after its length of 2 and still reads.
  const FieldDef memo = Field("Notes", FieldType::kMemo, 14);      // leader 4
  const FieldDef graphic = Field("Pic", FieldType::kGraphic, 14);  // leader 4
  // Reading is more lenient than writing in places: EncodeValue refuses day 0, yet 7F FF FE 92,
  // which is day -366, passes. ValueFault is in turn stricter than DecodeValue about BCD: a digit
  // F in the fraction passes, but an A in the integer part is reported, though the decoder would
  // turn it into zero.
  struct Case {
    const char* name;
    FieldDef field;
    std::string hex;
    std::string fault;  // "" when the bytes read
  };
  // clang-format off
  const Case cases[] = {
      {"null of any type", kDate, "00 00 00 00", ""},
      {"date in year -1 (written by other programs)", kDate, "7F FF FE 92", ""},
      {"date past 9999", kDate, "80 37 B9 DC", "date out of range (day 3652060)"},
      {"time past the day", kTime, "85 26 5C 00", "time out of range (86400000 ms)"},
      {"time negative", kTime, "7F FF FF FF", "time out of range (-1 ms)"},
      {"timestamp past 9999", kStamp, "C7 F0 00 00 00 00 00 00", "timestamp out of range"},
      {"number NaN", kNumber, "FF F8 00 00 00 00 00 00", "not a finite number"},
      {"money infinite", kMoney, "FF F0 00 00 00 00 00 00", "not a finite number"},
      {"logical 02", kLogical, "02", "logical value 2"},
      {"alpha with a line break", kAlpha, "41 0D 0A 42 09" + Repeat("00", 15), ""},
      {"alpha with a control character", kAlpha, "41 1B 42" + Repeat("00", 17), ""},
      {"alpha not padded", kAlpha, "41 42 00 43" + Repeat("00", 16),
       "text not padded with zeros after its end"},
      {"alpha with a byte code page 1251 leaves unassigned", kAlpha, "98" + Repeat("00", 19), ""},
      {"bcd noise in the fraction", kBcd2, "C2 " + Repeat("00", 14) + "01 2F", ""},
      {"bcd blank without its valid bit", kBcd2, "82 " + Repeat("FF", 16), ""},
      {"bcd with 40 decimals", kBcd2, "E8 " + Repeat("00", 16), "BCD with 40 decimals"},
      {"bcd integer digit A", kBcd2, "C2 A0 " + Repeat("00", 15),
       "BCD digit that is not a decimal digit"},
      {"bcd negative integer digit", kBcd2, "42 5F " + Repeat("FF", 15),
       "BCD digit that is not a decimal digit"},
      {"memo in the leader", memo, "61 62 00 00 00 00 00 00 02 00 00 00 00 00", ""},
      {"memo in the .MB", memo, "61 62 63 64 FF 10 00 00 2B 02 00 00 01 00", ""},
      {"memo in the leader with an address", memo, "61 62 00 00 FF 10 00 00 02 00 00 00 00 00",
       "BLOB held in its leader with an address"},
      {"memo leader not padded", memo, "61 00 63 00 00 00 00 00 01 00 00 00 00 00",
       "BLOB leader not padded with zeros after its end"},
      {"graphic leader is the picture without its prefix", graphic,
       "42 4D 36 00 00 00 00 00 02 00 00 00 00 00", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Hex(c.hex);
    // ValueFault gets a bare pointer and takes the width from the field, so hex text that came out
    // too short would be read past its end. The fatal assertion stops the test before that
    // happens.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(FieldBytes(c.field)));
    EXPECT_EQ(ValueFault(c.field, bytes.data()), c.fault);
  }
}

// Control characters do not make text unreadable (a writer may store
// them), but they tell random bytes from text.
TEST(CodecTest, ControlCharactersInTextAreNoted) {
  // This is a separate signal from ValueFault, which accepts 41 1B 42 in an alpha field. Tab, line
  // feed, carriage return and the zero padding do not count. The row ending in 1F fills all four
  // bytes, so the scan has to reach the last byte without relying on a terminating zero.
  struct Case {
    const char* name;
    FieldDef field;
    std::string hex;
    bool noted;
  };
  const FieldDef narrow = Field("Code", FieldType::kAlpha, 4);
  const Case cases[] = {
      {"plain text", narrow, "41 42 00 00", false},
      {"tab, line feed, carriage return", narrow, "09 0A 0D 41", false},
      {"escape", narrow, "41 1B 00 00", true},
      {"DEL", narrow, "7F 00 00 00", true},
      {"unit separator filling the field", narrow, "41 42 43 1F", true},
      {"a bytes field holds any bytes", kBytes, "01 02 03 04", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HoldsControlCharacters(c.field, Hex(c.hex).data()), c.noted);
  }
}

// Text is read up to its first zero byte, and only that much is stored.
TEST(CodecTest, AlphaIsStoredUpToItsFirstZeroByte) {
  // The explicit length of 5 is needed to get the zero byte and "cd" into the string at all. Had
  // the encoder stored them, ValueFault would report the field as text not padded after its end.
  EXPECT_EQ(
      ToHex(Encoded(Field("Code", FieldType::kAlpha, 5), Value::Str(std::string("ab\0cd", 5)))),
      "61 62 00 00 00");
}

TEST(CodecTest, BcdAcceptsSuperfluousZeroDecimals) {
  // Extra decimals are accepted only where dropping them loses nothing: "1.2300" fits two
  // decimals, while the refusal test expects "1.234" to be rejected rather than rounded.
  EXPECT_EQ(ToHex(Encoded(kBcd2, Text("1.2300"))), ToHex(Encoded(kBcd2, Text("1.23"))));
}

TEST(CodecTest, BlobDescriptorIsLittleEndianAtTheEndOfTheField) {
  FieldDef memo = Field("Notes", FieldType::kMemo, 14);
  // The letters stand for leader bytes already in the field. The four 4C bytes in the result show
  // that EncodeBlobDescriptor leaves the leader alone and writes just the last ten bytes, so the
  // two parts can be filled in separately.
  std::string bytes(14, 'L');
  EncodeBlobDescriptor(memo, BlobDescriptor{0x103F, 555, 1}, bytes.data());
  // The low byte comes first, unlike in the integer fields: 0x103F is 3F 10 00 00, 555 is 0x22B
  // and so 2B 02 00 00, and the modification number takes two bytes, 01 00.
  EXPECT_EQ(ToHex(bytes), "4C 4C 4C 4C 3F 10 00 00 2B 02 00 00 01 00");
  BlobDescriptor d = DecodeBlobDescriptor(memo, bytes.data());
  EXPECT_EQ(d.address, 0x103Fu);
  EXPECT_EQ(d.length, 555u);
  EXPECT_EQ(d.modification, 1);
}

TEST(CodecTest, DaysCountFromDayOneOfYearOne) {
  struct Case {
    int y, m, d;
    int64_t days;
  };
  // The dates sit where calendar arithmetic tends to slip. Year 4 is the first leap year: 3 x 365
  // + 31 + 29 + 1 = 1156 for its 1 March. 2000-02-29 exists because a century divisible by 400
  // keeps its leap day. 1970-01-01 is the Unix epoch, and the last row is the highest day the
  // encoder accepts.
  const Case cases[] = {
      {1, 1, 1, 1},           {1, 12, 31, 365},     {4, 3, 1, 1156},
      {1899, 12, 30, 693594}, {1970, 1, 1, 719163}, {1996, 5, 4, 728783},
      {2000, 2, 29, 730179},  {2018, 1, 1, 736695}, {9999, 12, 31, 3652059},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), c.days);
    int y, m, d;
    CivilFromDays(c.days, &y, &m, &d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(CodecTest, EveryDayOfTheRangeRoundTrips) {
  // Day 0 lies just before the first date, so the ordering check below also holds on the first
  // pass without a special case.
  int py = 1, pm = 1, pd = 0;
  // The step samples one day in seven, which keeps the loop to about 520,000 round trips. It ends
  // on day 3652055; the very last day of the range is covered by the table in the test above.
  for (int64_t days = 1; days <= 3652059; days += 7) {
    int y, m, d;
    CivilFromDays(days, &y, &m, &d);
    ASSERT_EQ(DaysFromCivil(y, m, d), days);
    // The round trip alone would pass if both functions shared the same mistake, such as swapping
    // two dates. Requiring a strictly later year, month and day at each step catches that. Both
    // checks are fatal so that one error does not print thousands of failures.
    ASSERT_TRUE(y > py || (y == py && (m > pm || (m == pm && d > pd)))) << days;
    py = y, pm = m, pd = d;
  }
}

}  // namespace
}  // namespace pdx
