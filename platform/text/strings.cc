#include "platform/text/strings.h"

#include <array>
#include <limits>

#include "platform/text/exception.h"

namespace text {
namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// Capital letters of code page 1251 that are not a fixed distance from their
// small letters: small -> capital.
constexpr std::pair<unsigned char, unsigned char> kCyrillicExtraPairs[] = {
    {0x90, 0x80},  // ђ Ђ
    {0x83, 0x81},  // ѓ Ѓ
    {0x9A, 0x8A},  // љ Љ
    {0x9C, 0x8C},  // њ Њ
    {0x9D, 0x8D},  // ќ Ќ
    {0x9E, 0x8E},  // ћ Ћ
    {0x9F, 0x8F},  // џ Џ
    {0xA2, 0xA1},  // ў Ў
    {0xBC, 0xA3},  // ј Ј
    {0xB4, 0xA5},  // ґ Ґ
    {0xB8, 0xA8},  // ё Ё
    {0xBA, 0xAA},  // є Є
    {0xBF, 0xAF},  // ї Ї
    {0xB3, 0xB2},  // і І
    {0xBE, 0xBD},  // ѕ Ѕ
};

struct CaseTables {
  std::array<unsigned char, 256> upper;
  std::array<unsigned char, 256> lower;
};

constexpr CaseTables MakeCaseTables() {
  CaseTables t{};
  for (int c = 0; c < 256; ++c) {
    t.upper[c] = static_cast<unsigned char>(c);
    t.lower[c] = static_cast<unsigned char>(c);
  }
  auto pair = [&t](int small, int capital) {
    t.upper[small] = static_cast<unsigned char>(capital);
    t.lower[capital] = static_cast<unsigned char>(small);
  };
  for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
  for (int c = 0xE0; c <= 0xFF; ++c) pair(c, c - 32);  // а..я -> А..Я
  for (auto [small, capital] : kCyrillicExtraPairs) pair(small, capital);
  return t;
}

constexpr CaseTables kCase = MakeCaseTables();

}  // namespace

std::string Trim(std::string_view s) {
  return TrimRight(TrimLeft(s));
}

std::string TrimLeft(std::string_view s) {
  size_t first = 0;
  while (first < s.size() && IsBlank(s[first])) ++first;
  return std::string(s.substr(first));
}

std::string TrimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && IsBlank(s[end - 1])) --end;
  return std::string(s.substr(0, end));
}

std::string UpperCaseAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

unsigned char UpperChar1251(unsigned char c) {
  return kCase.upper[c];
}
unsigned char LowerChar1251(unsigned char c) {
  return kCase.lower[c];
}

std::string UpperCase1251(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(UpperChar1251(static_cast<unsigned char>(c)));
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperChar1251(static_cast<unsigned char>(a[i])) !=
        UpperChar1251(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string Copy(std::string_view s, size_t first, size_t count) {
  const size_t start = first == 0 ? 0 : first - 1;  // a column before the first counts as the first
  if (start >= s.size()) return std::string();
  return std::string(s.substr(start, count));  // substr clamps the count to what is there
}

bool TryStrToInt(std::string_view s, int32_t* value) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;  // no digit at all

  // The magnitude is gathered in 64 bits and checked after every digit, so
  // that any run of digits, however long, stops as soon as it leaves the range.
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    magnitude = magnitude * 10 + (s[i] - '0');
    if (magnitude > limit) return false;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

int32_t StrToInt(std::string_view s) {
  int32_t value = 0;
  if (!TryStrToInt(s, &value)) {
    throw EConvertError(FormatMessage("'%s' is not a valid integer value", {s}));
  }
  return value;
}

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

}  // namespace text
