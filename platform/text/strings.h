// Single-byte texts.  Every std::string of the system holds code-page-1251
// bytes unless its name says otherwise; lengths, columns and cuts count bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Removes the leading and trailing characters whose code is 32 or less.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Upper-cases the letters a to z only; every other byte is kept.
std::string UpperCaseAscii(std::string_view s);

// Case folding in code page 1251: Latin a-z and Cyrillic а-я, ё and the other
// Cyrillic letters of the code page map to their capitals.
unsigned char UpperChar1251(unsigned char c);
unsigned char LowerChar1251(unsigned char c);
std::string UpperCase1251(std::string_view s);

// Equality without regard to letter case (code page 1251 folding).
bool SameText(std::string_view a, std::string_view b);

// Bytes from `first` (1-based, as columns are counted) on, at most `count`;
// empty when the text is shorter, the part that is there when it reaches only
// part of the range.
std::string Copy(std::string_view s, size_t first, size_t count);

// Text to integer as StrToInt does it: leading blanks, an optional sign,
// decimal digits (leading zeros allowed); anything else raises EConvertError
// "'%s' is not a valid integer value".  The result must fit in 32 bits.
int32_t StrToInt(std::string_view s);
// The same, returning false instead of raising.
bool TryStrToInt(std::string_view s, int32_t* value);

std::string IntToStr(int64_t value);

}  // namespace text
