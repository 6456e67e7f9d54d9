#include "platform/engine/internal/sql/sql_tokenizer.h"

#include <cstring>

#include "platform/engine/error.h"

namespace pdx::sql {
namespace {

bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool StartsWord(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool InWord(unsigned char c) {
  return StartsWord(c) || IsDigit(c);
}

bool IsPunct(unsigned char c) {
  return c != 0 && std::strchr("(),.;*+-=<>/%", c) != nullptr;
}

// The operators of two bytes; their first byte alone is a kPunct or (! and |)
// a kOther.
bool IsOperatorPair(unsigned char a, unsigned char b) {
  return (a == '<' && (b == '=' || b == '>')) || (a == '>' && b == '=') || (a == '!' && b == '=') ||
         (a == '|' && b == '|');
}

// Walks the statement token by token: AtEnd skips the blanks before the next
// token, Next reads it.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool AtEnd() {
    while (pos_ < s_.size() && IsBlank(Byte(pos_))) ++pos_;
    return pos_ == s_.size();
  }

  Token Next() {
    const size_t start = pos_;
    const unsigned char c = Byte(pos_);
    Token t;
    if (StartsWord(c)) {
      t.kind = TokenKind::kWord;
      SkipWhile(InWord);
    } else if (IsDigit(c)) {
      t.kind = TokenKind::kNumber;
      ScanNumber();
    } else if (c == '"') {
      t.kind = TokenKind::kQuotedName;
      t.text = ScanQuoted('"', "unterminated quoted name");
    } else if (c == '\'') {
      t.kind = TokenKind::kString;
      t.text = ScanQuoted('\'', "unterminated string");
    } else if (c == ':' && pos_ + 1 < s_.size() && StartsWord(Byte(pos_ + 1))) {
      t.kind = TokenKind::kParam;
      ++pos_;
      SkipWhile(InWord);
    } else if (pos_ + 1 < s_.size() && IsOperatorPair(c, Byte(pos_ + 1))) {
      t.kind = TokenKind::kPunct;
      pos_ += 2;
    } else {
      t.kind = IsPunct(c) ? TokenKind::kPunct : TokenKind::kOther;
      ++pos_;
    }
    t.written = std::string(s_.substr(start, pos_ - start));
    if (t.kind == TokenKind::kParam) {
      t.text = t.written.substr(1);
    } else if (t.kind != TokenKind::kQuotedName && t.kind != TokenKind::kString) {
      t.text = t.written;
    }
    return t;
  }

 private:
  unsigned char Byte(size_t i) const { return static_cast<unsigned char>(s_[i]); }

  void SkipWhile(bool (*pred)(unsigned char)) {
    while (pos_ < s_.size() && pred(Byte(pos_))) ++pos_;
  }

  // digits, then '.' digits when a digit follows the point.
  void ScanNumber() {
    SkipWhile(IsDigit);
    if (pos_ + 1 < s_.size() && s_[pos_] == '.' && IsDigit(Byte(pos_ + 1))) {
      ++pos_;
      SkipWhile(IsDigit);
    }
  }

  // From the opening quote to the closing one; a doubled quote inside stands
  // for one.  Returns the text between the quotes.
  std::string ScanQuoted(char quote, const char* unterminated) {
    std::string text;
    ++pos_;
    for (;;) {
      if (pos_ == s_.size()) Fail(ErrorKind::kInvalid, "", unterminated);
      const char c = s_[pos_++];
      if (c != quote) {
        text += c;
      } else if (pos_ < s_.size() && s_[pos_] == quote) {
        text += c;
        ++pos_;
      } else {
        return text;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view statement) {
  std::vector<Token> tokens;
  Scanner scanner(statement);
  while (!scanner.AtEnd()) tokens.push_back(scanner.Next());
  tokens.push_back(Token());
  return tokens;
}

}  // namespace pdx::sql
