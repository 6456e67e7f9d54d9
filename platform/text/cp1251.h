// Conversion between code page 1251 (the system's texts and table contents)
// and UTF-8 (the window, the terminal, CSV files).
#pragma once

#include <string>
#include <string_view>

namespace text {

// Every byte of code page 1251 has a Unicode character except 0x98, which
// becomes U+FFFD; but a character NameToCp1251 carried is given back as it
// was.
std::string Cp1251ToUtf8(std::string_view s);

// A name the file system gives (a path: UTF-8 or any bytes) as message
// text, which is code page 1251, without losing a character: one the code
// page lacks is carried as 0x98 (the byte with no character), the number of
// its UTF-8 bytes as a digit, and those bytes, which Cp1251ToUtf8 turns back
// into the character; a byte that is no part of UTF-8 text becomes the
// four characters \xNN.
std::string NameToCp1251(std::string_view s);

// `utf8` itself when it has at most `max_bytes` bytes; else its start and
// its end, each about a third of `max_bytes` and cut between characters,
// around "...", followed by its size: "/srv/aaa...aaa/books.DB (10485760
// bytes)".  A value quoted in a message stays readable, and its size said.
std::string Shortened(std::string_view utf8, size_t max_bytes);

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
