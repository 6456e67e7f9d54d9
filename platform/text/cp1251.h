// Conversion between code page 1251 (the system's texts and table contents)
// and UTF-8 (the window, the terminal, CSV files).
#pragma once

#include <string>
#include <string_view>

namespace text {

// Every byte of code page 1251 has a Unicode character except 0x98, which
// becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view s);

// Characters outside code page 1251, and malformed UTF-8, become '?'.
std::string Utf8ToCp1251(std::string_view s);

// Like Utf8ToCp1251, but returns false (leaving *out unspecified) when the
// text holds anything that code page 1251 cannot hold.
bool TryUtf8ToCp1251(std::string_view s, std::string* out);

// Shorthand for literals written in UTF-8 source: A("Книга") is the 1251 text.
inline std::string A(std::string_view utf8) {
  return Utf8ToCp1251(utf8);
}

}  // namespace text
