/*
 * Checks the byte-string helpers for code page 1251: trimming, case folding, comparison, cutting
 * by columns, integer conversion and message formatting. Most tests walk a table of cases in one
 * loop, and SCOPED_TRACE puts the row's name or input into a failure, since the line number alone
 * would not tell the rows apart. Expected texts outside ASCII are given as raw byte codes or made
 * from UTF-8 literals with A(), so results are compared byte for byte in the code page.
 */
#include "platform/text/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/text/cp1251.h"
#include "platform/text/exception.h"

namespace text {
namespace {

TEST(TrimTest, RemovesCodesUpTo32AtTheEndsOnly) {
  struct Case {
    const char* name;
    // left is the result of TrimLeft, which leaves the blanks at the right end in place; right is
    // the mirror case.
    std::string in, both, left, right;
  };
  // The control code row gives lengths because a zero byte stands inside the text: the five bytes
  // are 01 1F 00 78 20, and without the length the string would end after the first two.
  const Case cases[] = {
      {"empty", "", "", "", ""},
      {"only blanks", " \t\r\n", "", "", ""},
      {"blanks both sides", "  a b  ", "a b", "a b  ", "  a b"},
      {"control codes", std::string("\x01\x1F\0x\x20", 5), "x", std::string("x\x20"),
       std::string("\x01\x1F\0x", 4)},
      {"code 33 kept", "\x21 \x21", "\x21 \x21", "\x21 \x21", "\x21 \x21"},
      // Bytes from 0x80 up are letters and signs of code page 1251, not blanks;
      // a signed char would see them as negative codes.
      {"high bytes kept", "\xA0\xC0 \xFF", "\xA0\xC0 \xFF", "\xA0\xC0 \xFF", "\xA0\xC0 \xFF"},
      {"high bytes inside blanks", " \x98 ", "\x98", "\x98 ", " \x98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Trim(c.in), c.both);
    EXPECT_EQ(TrimLeft(c.in), c.left);
    EXPECT_EQ(TrimRight(c.in), c.right);
  }
}

// The Cyrillic small letters must come through unchanged while the Latin "az" beside them is
// raised.
TEST(CaseTest, UpperCaseAsciiKeepsEveryOtherByte) {
  EXPECT_EQ(UpperCaseAscii("books_01.db"), "BOOKS_01.DB");
  EXPECT_EQ(UpperCaseAscii(A("книги az")), A("книги AZ"));
}

// Every small letter of code page 1251 with its capital.
TEST(CaseTest, FoldsLatinAndEveryCyrillicLetterOfTheCodePage) {
  struct Case {
    const char* name;
    unsigned char small, capital;
  };
  const Case cases[] = {
      {"a", 'a', 'A'},   {"z", 'z', 'Z'},   {"а", 0xE0, 0xC0}, {"п", 0xEF, 0xCF}, {"р", 0xF0, 0xD0},
      {"я", 0xFF, 0xDF}, {"ё", 0xB8, 0xA8}, {"ђ", 0x90, 0x80}, {"ѓ", 0x83, 0x81}, {"љ", 0x9A, 0x8A},
      {"њ", 0x9C, 0x8C}, {"ќ", 0x9D, 0x8D}, {"ћ", 0x9E, 0x8E}, {"џ", 0x9F, 0x8F}, {"ў", 0xA2, 0xA1},
      {"ј", 0xBC, 0xA3}, {"ґ", 0xB4, 0xA5}, {"є", 0xBA, 0xAA}, {"ї", 0xBF, 0xAF}, {"і", 0xB3, 0xB2},
      {"ѕ", 0xBE, 0xBD},
  };
  // Each pair is tried in both directions, and a letter already in the wanted case must map to
  // itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpperChar1251(c.small), c.capital);
    EXPECT_EQ(LowerChar1251(c.capital), c.small);
    EXPECT_EQ(UpperChar1251(c.capital), c.capital);
    EXPECT_EQ(LowerChar1251(c.small), c.small);
  }
}

TEST(CaseTest, NothingButLettersChanges) {
  // 26 Latin, 32 Russian and 15 other Cyrillic letters; signs such as µ
  // (0xB5, whose capital the code page lacks), digits and blanks stay.
  int changed_up = 0, changed_down = 0;
  // The counter is an int because an unsigned char wraps at 255 and would never end the loop.
  // Raising changes just the small letters and lowering just the capitals, so both counts come to
  // 26 + 32 + 15 = 73.
  for (int c = 0; c < 256; ++c) {
    changed_up += UpperChar1251(static_cast<unsigned char>(c)) != c;
    changed_down += LowerChar1251(static_cast<unsigned char>(c)) != c;
  }
  EXPECT_EQ(changed_up, 73);
  EXPECT_EQ(changed_down, 73);
  EXPECT_EQ(UpperChar1251(0xB5), 0xB5);
  EXPECT_EQ(UpperCase1251(A("Ёлка, ўзор і № 5")), A("ЁЛКА, ЎЗОР І № 5"));
}

TEST(CaseTest, SameText) {
  struct Case {
    const char* name;
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"empty", "", "", true},
      {"latin", "Books.DB", "BOOKS.db", true},
      {"cyrillic", A("Книги"), A("кНИГИ"), true},
      {"yo", A("ёж"), A("ЁЖ"), true},
      {"yo is not ye", A("ёж"), A("еж"), false},
      {"prefix", "book", "books", false},
      {"different letter", "abc", "abd", false},
      {"latin a is not cyrillic a", "a", A("а"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameText(c.a, c.b), c.same);
    // The swapped call shows that the order of the arguments does not matter, as in the prefix
    // row, where either text may be the one that ends first.
    EXPECT_EQ(SameText(c.b, c.a), c.same);
  }
}

TEST(CopyTest, CutsByOneBasedColumns) {
  struct Case {
    const char* name;
    size_t first, count;
    std::string out;
  };
  // Column 0 with count 2 gives "ab", so moving the start to 1 does not shorten the count. The
  // huge count guards against adding first and count: 2 plus the largest size_t wraps to 1, which
  // would cut the text to nothing.
  const Case cases[] = {
      {"start", 1, 3, "abc"},
      {"middle", 3, 2, "cd"},
      {"last byte", 6, 1, "f"},
      {"reaches past the end", 5, 10, "ef"},
      {"starts past the end", 7, 1, ""},
      {"far past the end", 100, 5, ""},
      {"zero count", 2, 0, ""},
      {"column 0 counts as 1", 0, 2, "ab"},
      {"huge count", 2, std::numeric_limits<size_t>::max(), "bcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Copy("abcdef", c.first, c.count), c.out);
  }
}

TEST(StrToIntTest, ValidTexts) {
  struct Case {
    std::string in;
    int32_t value;
  };
  // Leading zeros do not count towards the range, so the length of the text alone cannot decide an
  // overflow.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+42", 42},
      {"-0", 0},
      {"007", 7},
      {"   12", 12},
      {"\t 12", 12},
      {"  -3", -3},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"000000000000000000002147483647", 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StrToInt(c.in), c.value);
    // No row expects -1, so a call that returned true without storing a result would be noticed.
    int32_t value = -1;
    EXPECT_TRUE(TryStrToInt(c.in, &value));
    EXPECT_EQ(value, c.value);
  }
}

TEST(StrToIntTest, InvalidTextsRaiseWithTheTextInTheMessage) {
  const std::string cases[] = {
      "",
      " ",
      "-",
      "+",
      "12 ",  // trailing blanks are not skipped
      "1 2",
      "\n5",  // only blanks and tabs are skipped in front
      "- 1",
      "--1",
      "+-1",
      "1a",
      "1.5",
      "$FF",  // no hexadecimal
      "0x10",
      "2147483648",  // one past the range
      "-2147483649",
      "99999999999999999999999",
      A("пять"),
  };
  for (const std::string& in : cases) {
    SCOPED_TRACE(in);
    try {
      StrToInt(in);
      // Reached when no exception came. The failure is not fatal, so TryStrToInt and the remaining
      // rows are still checked.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      // The text is quoted as it was given, blanks included: "12 " is reported as '12 ' with its
      // blank.
      EXPECT_EQ(std::string(e.what()), "'" + in + "' is not a valid integer value");
    }
    int32_t value = 0;
    EXPECT_FALSE(TryStrToInt(in, &value));
  }
}

TEST(IntToStrTest, Decimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-17), "-17");
  // The smallest value has no positive counterpart in int64_t, so a conversion that negated it
  // first would overflow.
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(FormatMessageTest, ReplacesPlaceholdersInOrder) {
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<std::string> args;
    std::string out;
  };
  // A placeholder without an argument stays as it is, and surplus arguments are ignored. In the
  // last row the inserted "%s" must not be taken for a placeholder, or "b" would land there
  // instead of at the second one.
  const Case cases[] = {
      {"both kinds", "'%s' at %d", {"x", "5"}, "'x' at 5"},
      {"adjacent", "%s%d", {"1", "2"}, "12"},
      {"no placeholder", "plain", {"unused"}, "plain"},
      {"other percent signs kept", "100% %x %s", {"y"}, "100% %x y"},
      {"percent at the end", "%s%", {"a"}, "a%"},
      {"too few arguments", "%s and %s", {"one"}, "one and %s"},
      {"arguments are not expanded again", "%s %s", {"%s", "b"}, "%s b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    std::string out;
    // The length of a braced list is fixed in the source, so each argument count needs a branch of
    // its own. A row with none or three arguments stops the test until its branch is added.
    switch (views.size()) {
      case 1: out = FormatMessage(c.pattern, {views[0]}); break;
      case 2: out = FormatMessage(c.pattern, {views[0], views[1]}); break;
      default: FAIL() << "unexpected argument count";
    }
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace text
