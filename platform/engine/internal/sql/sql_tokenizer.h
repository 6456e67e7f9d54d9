// Splits a statement of the local SQL into tokens.
//
//   kWord        a letter, '_' or byte >= 0x80, then those and digits; keywords
//                are words too, told apart by the parser without regard to case
//   kQuotedName  "..." where "" stands for one "
//   kString      '...' where '' stands for one '
//   kNumber      digits, or digits '.' digits; a sign is a kPunct of its own
//   kPunct       one of ( ) , . ; * + - = < > / %, or one of the pairs
//                <= >= <> != ||
//   kParam       ':' then a word: a parameter, its text the word
//   kOther       any other single byte; only the parser's error mentions it
//   kEnd         after the last token
//
// Blanks (space, tab, CR, LF, FF, VT) separate tokens.  The text is code page
// 1251; bytes >= 0x80 may stand in words, quoted names and strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pdx::sql {

enum class TokenKind { kWord, kQuotedName, kString, kNumber, kPunct, kOther, kEnd, kParam };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  // The value: a word or number as written, a name or string without its
  // quotes and with the doubled quotes undone, the punctuation byte.
  std::string text;
  // The token as it stands in the statement, quotes included, for messages.
  std::string written;
};

// The statement's tokens, always ending with one kEnd.  An opening quote
// without its closing one raises EngineError(kInvalid) "unterminated quoted
// name" or "unterminated string".
std::vector<Token> Tokenize(std::string_view statement);

}  // namespace pdx::sql
