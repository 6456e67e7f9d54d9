#include "platform/text/cp1251.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Unicode characters of the bytes 0x80..0xBF; 0xC0..0xFF are А..я
// (U+0410..U+044F) in order.  0x98 has no character.
constexpr char32_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98 (no character)
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char32_t ByteToChar(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHighHalf[b - 0x80];
}

// The reverse of kHighHalf, sorted by character for a binary search.
struct Reverse {
  char32_t ch;
  unsigned char byte;
};

std::array<Reverse, 63> MakeReverse() {
  std::array<Reverse, 63> r{};
  size_t n = 0;
  for (int b = 0x80; b < 0xC0; ++b) {
    if (kHighHalf[b - 0x80] != kReplacement) {
      r[n++] = {kHighHalf[b - 0x80], static_cast<unsigned char>(b)};
    }
  }
  std::sort(r.begin(), r.end(), [](const Reverse& x, const Reverse& y) { return x.ch < y.ch; });
  return r;
}

// The byte of `ch`, or -1 when code page 1251 has no such character.
int CharToByte(char32_t ch) {
  if (ch < 0x80) return static_cast<int>(ch);
  if (ch >= 0x0410 && ch <= 0x044F) return static_cast<int>(0xC0 + (ch - 0x0410));
  static const std::array<Reverse, 63> kReverse = MakeReverse();
  auto it = std::lower_bound(kReverse.begin(), kReverse.end(), ch,
                             [](const Reverse& r, char32_t c) { return r.ch < c; });
  return it != kReverse.end() && it->ch == ch ? it->byte : -1;
}

void AppendUtf8(char32_t ch, std::string* out) {
  if (ch < 0x80) {
    *out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    *out += static_cast<char>(0xC0 | (ch >> 6));
    *out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {  // every character of the code page lies in the Basic Multilingual Plane
    *out += static_cast<char>(0xE0 | (ch >> 12));
    *out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

// Decodes one UTF-8 character at s[*pos] and advances *pos past it.  Returns
// -1 for a malformed sequence (overlong forms, surrogates, values beyond
// U+10FFFF, a missing continuation byte); then *pos is past the longest
// start of a valid sequence, at least one byte, so that the next character
// after the damage is still read.
int32_t DecodeUtf8(std::string_view s, size_t* pos) {
  const unsigned char lead = static_cast<unsigned char>(s[*pos]);
  ++*pos;
  if (lead < 0x80) return lead;

  int extra;
  int32_t ch;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, ch = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, ch = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, ch = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return -1;  // a continuation byte, or a lead byte no valid text holds
  }
  for (int k = 0; k < extra; ++k) {
    if (*pos >= s.size()) return -1;
    const unsigned char b = static_cast<unsigned char>(s[*pos]);
    if (b < low || b > high) return -1;
    low = 0x80, high = 0xBF;
    ch = (ch << 6) | (b & 0x3F);
    ++*pos;
  }
  return ch;
}

// Converts `s`; returns false when some character was replaced by '?'.
bool Convert(std::string_view s, std::string* out) {
  bool exact = true;
  out->clear();
  out->reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const int32_t ch = DecodeUtf8(s, &pos);
    const int b = ch < 0 ? -1 : CharToByte(static_cast<char32_t>(ch));
    if (b < 0) exact = false;
    *out += b < 0 ? '?' : static_cast<char>(b);
  }
  return exact;
}

constexpr unsigned char kCarried = 0x98;  // the byte of code page 1251 with no character

// The length of the character NameToCp1251 carried at s[pos] (its 0x98),
// or 0 when there is none.
size_t CarriedLength(std::string_view s, size_t pos) {
  if (pos + 1 >= s.size() || s[pos + 1] < '2' || s[pos + 1] > '4') return 0;
  const size_t n = static_cast<size_t>(s[pos + 1] - '0');
  if (pos + 2 + n > s.size()) return 0;
  size_t at = 0;
  const std::string_view bytes = s.substr(pos + 2, n);
  return DecodeUtf8(bytes, &at) >= 0 && at == n ? n : 0;
}

// Whether `b` continues a UTF-8 character rather than starting one.
bool Continues(char b) {
  return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (size_t k = 0; k < s.size(); ++k) {
    const unsigned char b = static_cast<unsigned char>(s[k]);
    if (b == kCarried) {
      if (const size_t n = CarriedLength(s, k); n > 0) {
        out.append(s.substr(k + 2, n));
        k += 1 + n;
        continue;
      }
    }
    AppendUtf8(ByteToChar(b), &out);
  }
  return out;
}

std::string NameToCp1251(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    const int32_t ch = DecodeUtf8(s, &pos);
    if (ch < 0) {
      // Each byte of the damage as it is, the next character read after it.
      for (size_t k = start; k < pos; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[k]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      continue;
    }
    const int b = CharToByte(static_cast<char32_t>(ch));
    if (b >= 0) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(kCarried);
      out += static_cast<char>('0' + (pos - start));
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

std::string Shortened(std::string_view utf8, size_t max_bytes) {
  if (utf8.size() <= max_bytes) return std::string(utf8);
  size_t head = max_bytes / 3, tail = utf8.size() - max_bytes / 3;
  while (head > 0 && Continues(utf8[head])) --head;
  while (tail < utf8.size() && Continues(utf8[tail])) ++tail;
  return std::string(utf8.substr(0, head)) + "..." + std::string(utf8.substr(tail)) + " (" +
         std::to_string(utf8.size()) + " bytes)";
}

std::string Utf8ToCp1251(std::string_view s) {
  std::string out;
  Convert(s, &out);
  return out;
}

bool TryUtf8ToCp1251(std::string_view s, std::string* out) {
  return Convert(s, out);
}

}  // namespace text
