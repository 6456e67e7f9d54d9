#include "platform/text/cp1251.h"

#include <gtest/gtest.h>

#include <set>

namespace text {
namespace {

// The source of this file is UTF-8, so its literals are the expected UTF-8.

TEST(Cp1251ToUtf8Test, HighHalfOfTheCodePage) {
  std::string high;
  for (int b = 0x80; b < 0xC0; ++b) high += static_cast<char>(b);
  // 0x98 has no character; 0xA0 is the no-break space and 0xAD the soft hyphen.
  EXPECT_EQ(Cp1251ToUtf8(high),
            "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏђ‘’“”•–—\uFFFD™љ›њќћџ\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї°±Ііґµ¶·ё№є»јЅѕї");

  std::string letters;
  for (int b = 0xC0; b <= 0xFF; ++b) letters += static_cast<char>(b);
  EXPECT_EQ(Cp1251ToUtf8(letters),
            "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя");
}

TEST(Cp1251ToUtf8Test, AsciiAndNulPassUnchanged) {
  const std::string ascii("Table: BOOKS\0\x7F\r\n", 17);
  EXPECT_EQ(Cp1251ToUtf8(ascii), ascii);
  EXPECT_EQ(Cp1251ToUtf8(""), "");
}

TEST(Utf8ToCp1251Test, EveryByteButTheUndefinedOneComesBack) {
  std::set<std::string> seen;
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;
    SCOPED_TRACE(b);
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = Cp1251ToUtf8(one);
    EXPECT_TRUE(seen.insert(utf8).second) << "two bytes give the same character";
    std::string back;
    EXPECT_TRUE(TryUtf8ToCp1251(utf8, &back));
    EXPECT_EQ(back, one);
    EXPECT_EQ(Utf8ToCp1251(utf8), one);
  }
}

TEST(Utf8ToCp1251Test, ValidTexts) {
  struct Case {
    const char* name;
    std::string utf8, cp1251;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", "BOOKS.DB", "BOOKS.DB"},
      {"russian", "Книга", "\xCA\xED\xE8\xE3\xE0"},
      {"yo and number sign", "Ёё №", "\xA8\xB8 \xB9"},
      {"euro and dashes", "€–—", "\x88\x96\x97"},
      {"ukrainian and serbian", "ҐґЇїЂђЏџ", "\xA5\xB4\xAF\xBF\x80\x90\x8F\x9F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251);
    EXPECT_EQ(A(c.utf8), c.cp1251);
    std::string out;
    EXPECT_TRUE(TryUtf8ToCp1251(c.utf8, &out));
    EXPECT_EQ(out, c.cp1251);
  }
}

// Each character the code page lacks, and each broken piece of UTF-8, is one
// '?'; what follows the damage is still read.
TEST(Utf8ToCp1251Test, UnmappableAndMalformedBecomeQuestionMarks) {
  struct Case {
    const char* name;
    std::string utf8, cp1251;
  };
  const Case cases[] = {
      {"cjk", "日本", "??"},
      {"greek beside cyrillic", "αя", "?\xFF"},
      {"four-byte character", "a\xF0\x9F\x98\x80z", "a?z"},
      {"replacement character", "\uFFFD", "?"},
      {"byte FF",
       "A\xFF"
       "B",
       "A?B"},
      {"stray continuation byte", "\x80x", "?x"},
      {"lead byte at the end", "x\xD0", "x?"},
      {"lead byte before ascii", "\xD0z", "?z"},
      {"cut three-byte sequence", "\xE2\x82z", "?z"},
      {"overlong nul", "\xC0\x80", "??"},
      {"overlong slash", "\xE0\x80\xAF", "???"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251);
    std::string out;
    EXPECT_FALSE(TryUtf8ToCp1251(c.utf8, &out));
  }
}

// A name the file system gives comes out of a message as it went in: what
// the code page holds as its byte, other characters carried, bytes that are
// not UTF-8 written \xNN.
TEST(NameToCp1251Test, NamesComeBackAsTheFileSystemSpellsThem) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string shown;  // Cp1251ToUtf8 of the message text
  };
  const Case cases[] = {
      {"ascii", "books.DB", "books.DB"},
      {"Cyrillic, held by the code page", "Книги/books.DB", "Книги/books.DB"},
      {"two-byte character the code page lacks", "Müller/NOPE.DB", "Müller/NOPE.DB"},
      {"three-byte character", "a\u4e66b", "a\u4e66b"},
      {"four-byte character", "\U0001F4DA/x", "\U0001F4DA/x"},
      {"a byte that is no UTF-8", "M\xFCller", "M\\xFCller"},
      {"a cut sequence", "x\xE2\x82", "x\\xE2\\x82"},
      {"a byte with no character (0x98 read as code page 1251 text)", "\xC2\x98", "\xC2\x98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cp1251ToUtf8(NameToCp1251(c.utf8)), c.shown);
    // Within a longer message, too.
    EXPECT_EQ(Cp1251ToUtf8("open " + NameToCp1251(c.utf8) + ": no"), "open " + c.shown + ": no");
  }
  // 0x98 alone, or with what a carried character cannot be, stays U+FFFD.
  EXPECT_EQ(Cp1251ToUtf8("\x98"), "\uFFFD");
  EXPECT_EQ(Cp1251ToUtf8("\x98"
                         "2ab"),
            "\uFFFD"
            "2ab");
  EXPECT_EQ(Cp1251ToUtf8("\x98"
                         "3\xC3\xBC"),
            "\uFFFD"
            "3Гј");
}

TEST(ShortenedTest, LongValuesAreCutBetweenCharactersWithTheirSize) {
  EXPECT_EQ(Shortened("short", 240), "short");
  EXPECT_EQ(Shortened(std::string(240, 'a'), 240), std::string(240, 'a'));
  EXPECT_EQ(Shortened(std::string(10u << 20, 'a'), 240),
            std::string(80, 'a') + "..." + std::string(80, 'a') + " (10485760 bytes)");
  // "ж" is two bytes: the cut points move to the characters' starts.
  std::string cyrillic;
  for (int k = 0; k < 200; ++k) cyrillic += "ж";
  EXPECT_EQ(Shortened("x" + cyrillic, 240),
            "x" + cyrillic.substr(0, 78) + "..." + cyrillic.substr(0, 80) + " (401 bytes)");
}

}  // namespace
}  // namespace text
