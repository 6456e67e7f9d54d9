/*
 * Turns a filter text into a tree of comparisons and logical nodes that can be tested against one
 * record after another. Parsing takes two passes: the text is first cut completely into tokens,
 * then a recursive-descent parser builds the tree and resolves field names to handles. Matching
 * walks that tree and fetches field values through the getter passed in, so the tree itself holds
 * handles and literals but no record data. Syntax errors from both passes are raised by the same
 * function.
 */
#include "platform/db/filter_expression.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/db/database_error.h"
#include "platform/engine/value_text.h"
#include "platform/text/strings.h"

namespace db {
namespace {

// ---- Tokens ----

enum class Tok { kName, kText, kNumber, kOp, kOpen, kClose, kEnd };

// The two strings differ for quoted and bracketed tokens: [OR] has the text OR but is spelled with
// its brackets. The parser relies on this difference to tell a field called OR from the keyword.
struct Token {
  Tok type;
  std::string text;     // the name, the text's value, the number or the operator
  std::string spelled;  // as written, for messages
};

// Bytes from 0x80 up count as name bytes, so a name with non-ASCII letters stays in one piece
// without brackets.
bool IsNameByte(unsigned char c) {
  return std::isalnum(c) || c == '_' || c >= 0x80;
}

class Tokenizer {
 public:
  Tokenizer(const std::string& filter, std::vector<Token>* out) : s_(filter), out_(out) {}

  void Run() {
    for (;;) {
      while (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) <= ' ') ++i_;
      if (i_ >= s_.size()) break;
      Next();
    }
    // The parser looks at its current token without a bounds check, so the list must end with this
    // token, which the parser never steps past.
    out_->push_back({Tok::kEnd, "", ""});
  }

 private:
  void Next() {
    size_t start = i_;
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '\'') return Quoted('\'', Tok::kText, start);
    if (c == '"') return Quoted('"', Tok::kName, start);
    if (c == '[') return Bracketed(start);
    if (c == '(' || c == ')') {
      ++i_;
      return Push(c == '(' ? Tok::kOpen : Tok::kClose, std::string(1, static_cast<char>(c)), start);
    }
    if (c == '<' || c == '>' || c == '=') return Operator(start);
    // A minus or dot starts a number only when a digit follows, so -5 and .5 are numbers but -.5
    // is a syntax error. A name beginning with a digit needs brackets or double quotes, since the
    // digit is taken as a number here.
    if (std::isdigit(c) || ((c == '-' || c == '.') && i_ + 1 < s_.size() &&
                            std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
      return NumberToken(start);
    }
    if (IsNameByte(c)) {
      while (i_ < s_.size() && IsNameByte(static_cast<unsigned char>(s_[i_]))) ++i_;
      return Push(Tok::kName, s_.substr(start, i_ - start), start);
    }
    SyntaxError(s_, s_.substr(start, 1));
  }

  void Quoted(char quote, Tok type, size_t start) {
    std::string value;
    for (++i_; i_ < s_.size(); ++i_) {
      if (s_[i_] != quote) {
        // A doubled quote adds one quote and skips both, so 'O''Brien' gives O'Brien; a single one
        // ends the token. Double-quoted names follow the same rule.
        value += s_[i_];
      } else if (i_ + 1 < s_.size() && s_[i_ + 1] == quote) {
        value += quote;
        ++i_;
      } else {
        ++i_;
        return Push(type, value, start);
      }
    }
    SyntaxError(s_, s_.substr(start));  // no closing quote
  }

  void Bracketed(size_t start) {
    size_t end = s_.find(']', i_);
    if (end == std::string::npos) SyntaxError(s_, s_.substr(start));
    i_ = end + 1;
    Push(Tok::kName, s_.substr(start + 1, end - start - 1), start);
  }

  void Operator(size_t start) {
    ++i_;
    // Takes the longest operator. An equals sign never takes a second character, so "==" becomes
    // two operators and the parser rejects the second.
    if (i_ < s_.size() && s_[start] != '=' &&
        (s_[i_] == '=' || (s_[start] == '<' && s_[i_] == '>'))) {
      ++i_;
    }
    Push(Tok::kOp, s_.substr(start, i_ - start), start);
  }

  void NumberToken(size_t start) {
    if (s_[i_] == '-') ++i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) {
      ++i_;
    }
    std::string n = s_.substr(start, i_ - start);
    char* end = nullptr;
    std::strtod(n.c_str(), &end);
    // The loop above accepts any run of digits and dots; strtod stops at the second dot of 1.2.3,
    // which leaves a remainder and raises the error.
    if (*end != '\0') SyntaxError(s_, n);
    Push(Tok::kNumber, n, start);
  }

  // Each rule must move i_ past its token before calling this, because the spelling is cut from
  // start up to i_.
  void Push(Tok type, std::string value, size_t start) {
    out_->push_back({type, std::move(value), s_.substr(start, i_ - start)});
  }

 public:
  [[noreturn]] static void SyntaxError(const std::string& filter, const std::string& near) {
    // The end token has an empty spelling, so a filter that stops too early, such as "ID =", gets
    // this message.
    if (near.empty()) throw EDatabaseError("Filter \"" + filter + "\": incomplete expression");
    throw EDatabaseError("Filter \"" + filter + "\": near \"" + near + "\": syntax error");
  }

 private:
  const std::string& s_;
  std::vector<Token>* out_;
  size_t i_ = 0;
};

// ---- Evaluation ----

// <0, 0, >0; `ok` false when the two cannot be compared (a blank number).
int CompareValues(const FilterValue& a, const FilterValue& b, bool* ok) {
  *ok = a.kind != FilterValue::kNull && b.kind != FilterValue::kNull;
  if (!*ok) return 0;
  // Two texts never compare as numbers: text "10" sorts before text "9", yet the number 10 is
  // greater than text "9".
  if (a.kind == FilterValue::kText && b.kind == FilterValue::kText) {
    return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
  }
  auto as_number = [](const FilterValue& v, double* d) {
    if (v.kind == FilterValue::kNumber) {
      *d = v.number;
      return true;
    }
    std::string t = text::Trim(v.text);
    char* end = nullptr;
    *d = std::strtod(t.c_str(), &end);
    // The whole trimmed text must be a number: " 12 " passes, "12a" and blank text do not.
    return !t.empty() && *end == '\0';
  };
  double x = 0, y = 0;
  if (as_number(a, &x) && as_number(b, &y)) return x < y ? -1 : (x > y ? 1 : 0);
  // A number against a text that is none: compared as texts.
  std::string ta = a.kind == FilterValue::kText ? a.text : pdx::FormatDouble(a.number);
  std::string tb = b.kind == FilterValue::kText ? b.text : pdx::FormatDouble(b.number);
  return ta.compare(tb) < 0 ? -1 : (ta == tb ? 0 : 1);
}

struct Operand {
  int field = -1;  // a field's handle, or -1 for the literal
  FilterValue literal;
  FilterValue Get(const FilterExpression::Getter& get) const {
    return field >= 0 ? get(field) : literal;
  }
};

class Comparison : public FilterExpression {
 public:
  Comparison(Operand a, std::string op, Operand b)
      : a_(std::move(a)), op_(std::move(op)), b_(std::move(b)) {}
  bool Matches(const Getter& get) const override {
    bool ok = false;
    int c = CompareValues(a_.Get(get), b_.Get(get), &ok);
    // A null makes every operator false, even "<>". Not simply inverts that, so NOT (Qty = 5) is
    // true when Qty is null.
    if (!ok) return false;
    if (op_ == "=") return c == 0;
    if (op_ == "<>") return c != 0;
    if (op_ == "<") return c < 0;
    if (op_ == ">") return c > 0;
    if (op_ == "<=") return c <= 0;
    // The tokenizer produces six operators, and the other five have returned by now.
    return c >= 0;  // ">="
  }

 private:
  Operand a_;
  std::string op_;
  Operand b_;
};

class Logical : public FilterExpression {
 public:
  Logical(bool is_and, std::unique_ptr<FilterExpression> a, std::unique_ptr<FilterExpression> b)
      : and_(is_and), a_(std::move(a)), b_(std::move(b)) {}
  bool Matches(const Getter& get) const override {
    // The right side is not evaluated, and its fields are not fetched, when the left side settles
    // the result.
    return and_ ? a_->Matches(get) && b_->Matches(get) : a_->Matches(get) || b_->Matches(get);
  }

 private:
  bool and_;
  std::unique_ptr<FilterExpression> a_, b_;
};

class Not : public FilterExpression {
 public:
  explicit Not(std::unique_ptr<FilterExpression> a) : a_(std::move(a)) {}
  bool Matches(const Getter& get) const override { return !a_->Matches(get); }

 private:
  std::unique_ptr<FilterExpression> a_;
};

// ---- Parser: one function per rule ----

class Parser {
 public:
  using Resolver = FilterExpression::Resolver;

  Parser(const std::string& filter, std::vector<Token> tokens, const Resolver& resolve)
      : filter_(filter), tokens_(std::move(tokens)), resolve_(resolve) {}

  std::unique_ptr<FilterExpression> Run() {
    auto e = Or();
    // Catches leftovers after a complete expression, such as a stray closing parenthesis.
    if (Peek().type != Tok::kEnd) Fail();
    return e;
  }

 private:
  const Token& Peek() const { return tokens_[pos_]; }
  // The word must be passed in upper case, since only the token is converted.
  bool IsKeyword(const char* word) const {
    return Peek().type == Tok::kName && Peek().spelled == Peek().text &&
           text::UpperCaseAscii(Peek().text) == word;
  }
  [[noreturn]] void Fail() const { Tokenizer::SyntaxError(filter_, Peek().spelled); }

  std::unique_ptr<FilterExpression> Or() {
    auto e = And();
    while (IsKeyword("OR")) {
      ++pos_;
      // Chains group to the left: A OR B OR C becomes (A OR B) OR C.
      e = std::make_unique<Logical>(false, std::move(e), And());
    }
    return e;
  }

  std::unique_ptr<FilterExpression> And() {
    auto e = Unary();
    while (IsKeyword("AND")) {
      ++pos_;
      e = std::make_unique<Logical>(true, std::move(e), Unary());
    }
    return e;
  }

  std::unique_ptr<FilterExpression> Unary() {
    if (IsKeyword("NOT")) {
      ++pos_;
      // NOT takes only the next unary, so NOT A = 1 AND B = 2 negates just the first comparison.
      return std::make_unique<Not>(Unary());
    }
    if (Peek().type == Tok::kOpen) {
      ++pos_;
      auto e = Or();
      if (Peek().type != Tok::kClose) Fail();
      ++pos_;
      return e;
    }
    Operand a = OperandRule();
    if (Peek().type != Tok::kOp) Fail();
    std::string op = tokens_[pos_++].text;
    Operand b = OperandRule();
    return std::make_unique<Comparison>(std::move(a), std::move(op), std::move(b));
  }

  Operand OperandRule() {
    const Token& t = Peek();
    Operand o;
    switch (t.type) {
      case Tok::kText: o.literal = FilterValue::Text(t.text); break;
      case Tok::kNumber:
        o.literal = FilterValue::Number(std::strtod(t.text.c_str(), nullptr));
        break;
      case Tok::kName:
        if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
          // Logical literals are texts and texts compare case-sensitively, so the getter must give
          // exactly "True" or "False" for these to match.
          o.literal = FilterValue::Text(IsKeyword("TRUE") ? "True" : "False");
        } else if (IsKeyword("AND") || IsKeyword("OR") || IsKeyword("NOT")) {
          Fail();
        } else {
          o.field = resolve_(t.text);
          // Zero is a valid handle; only negative ones mean an unknown field.
          if (o.field < 0) DatabaseError("Field '%s' not found", t.text);
        }
        break;
      default: Fail();
    }
    ++pos_;
    return o;
  }

  const std::string& filter_;
  std::vector<Token> tokens_;
  const Resolver& resolve_;
  size_t pos_ = 0;
};

}  // namespace

// The tokenizer and parser refer to the caller's filter and resolver only during this call. The
// returned tree keeps the handles, which must still mean the same fields when Matches runs.
std::unique_ptr<FilterExpression> FilterExpression::Parse(const std::string& filter,
                                                          const Resolver& resolve) {
  std::vector<Token> tokens;
  Tokenizer(filter, &tokens).Run();
  return Parser(filter, std::move(tokens), resolve).Run();
}

}  // namespace db
