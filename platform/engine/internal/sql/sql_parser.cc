/*
 * Turns the text of one SQL statement into the plain structs of sql_ast.h. The text is split into
 * tokens first; a statement's leading keywords then pick the function that reads the rest, and
 * expressions go down a chain of functions, one for each level of precedence. The token position
 * only moves forward, and choices are made by looking at most two tokens ahead, so nothing is ever
 * parsed twice. The first token or value the parser refuses ends the parse with an exception, and
 * no partial statement is returned. Limits on expression depth and on operator count bound the
 * recursion here and in whoever walks the tree.
 */
#include "platform/engine/internal/sql/sql_parser.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/error.h"
#include "platform/engine/internal/sql/sql_tokenizer.h"
#include "platform/text/exception.h"
#include "platform/text/strings.h"

namespace pdx::sql {
namespace {

// The subject stays empty here; only ParseColumnDef names a table and column, by calling Fail
// itself.
[[noreturn]] void Invalid(const std::string& message) {
  Fail(ErrorKind::kInvalid, "", message);
}

// A column type that cannot be taken; the column definition's parser adds
// the table, the column and the type's text.
struct BadType {
  // Not an EngineError, so a BadType has to be caught by its own handler. ParseColumnDef has one,
  // and ParseColumnType must be called from there or the exception leaves the parser unconverted.
  std::string detail;
  bool quote_type;  // the detail is about the type as a whole
};
[[noreturn]] void BadColumn(const std::string& detail) {
  throw BadType{detail, false};
}

// Gives "1 value" but "0 values" and "3 columns"; the plural is a bare "s", so it fits only nouns
// that form it that way.
std::string Count(size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The type names and what each becomes.  The sizes are those of the header's
// size byte; the types with arguments compute theirs.
enum class TypeArgs { kNone, kWidth, kPrecisionScale, kBlob };

// For the types with arguments `size` is a placeholder 0 that ParseColumnType overwrites; for BLOB
// it replaces `type` as well, once the subtype is known.
struct TypeName {
  const char* name;
  FieldType type;
  int size;
  TypeArgs args;
};

// Synonyms share a row's result: CHAR and VARCHAR both become kAlpha, so the statement no longer
// tells which was written.
constexpr TypeName kTypeNames[] = {
    {"CHAR", FieldType::kAlpha, 0, TypeArgs::kWidth},
    {"VARCHAR", FieldType::kAlpha, 0, TypeArgs::kWidth},
    {"SMALLINT", FieldType::kShort, 2, TypeArgs::kNone},
    {"INTEGER", FieldType::kLong, 4, TypeArgs::kNone},
    {"INT", FieldType::kLong, 4, TypeArgs::kNone},
    {"BOOLEAN", FieldType::kLogical, 1, TypeArgs::kNone},
    {"DATE", FieldType::kDate, 4, TypeArgs::kNone},
    {"TIME", FieldType::kTime, 4, TypeArgs::kNone},
    {"TIMESTAMP", FieldType::kTimestamp, 8, TypeArgs::kNone},
    {"FLOAT", FieldType::kNumber, 8, TypeArgs::kNone},
    {"MONEY", FieldType::kMoney, 8, TypeArgs::kNone},
    {"NUMERIC", FieldType::kBcd, 0, TypeArgs::kPrecisionScale},
    {"DECIMAL", FieldType::kBcd, 0, TypeArgs::kPrecisionScale},
    {"AUTOINC", FieldType::kAutoInc, 4, TypeArgs::kNone},
    {"BYTES", FieldType::kBytes, 0, TypeArgs::kWidth},
    {"BLOB", FieldType::kMemo, 0, TypeArgs::kBlob},
};

// BLOB(n, subtype): the subtype picks the field type.
constexpr FieldType kBlobSubtypes[] = {
    FieldType::kMemo,     // 0
    FieldType::kMemo,     // 1
    FieldType::kBinary,   // 2
    FieldType::kFmtMemo,  // 3
    FieldType::kOle,      // 4
    FieldType::kGraphic,  // 5
};
// The error texts in ParseColumnType spell these limits out as numbers, so a changed limit needs
// its message changed too. The largest leader gives a size of 240 + 10 = 250, which still fits the
// header's size byte.
constexpr int kMaxBlobLeader = 240;
constexpr int kBlobSizeBase = 10;  // the size byte is the leader + 10
constexpr int kMaxWidth = 255;
constexpr int kMaxPrecision = 32;

// Ignores case. The pointer is into the static table and so stays valid; null means the name is no
// known type.
const TypeName* FindType(std::string_view name) {
  for (const TypeName& t : kTypeNames) {
    if (text::SameText(name, t.name)) return &t;
  }
  return nullptr;
}

// Recursive descent over the token list, one Parse function per rule of the
// grammar in sql_parser.h.  pos_ never passes the final kEnd token.
class Parser {
 public:
  // Tokenizing happens here in full, so an error raised by the tokenizer comes before any grammar
  // error, wherever in the text it lies.
  explicit Parser(std::string_view text) : tokens_(Tokenize(text)) {}

  Statement ParseWhole() {
    // A lone ";" counts as empty too. Without this test both cases would be reported as a syntax
    // error.
    if (AtEnd() || (IsPunct(Peek(), ';') && Peek(1).kind == TokenKind::kEnd)) {
      Invalid("empty statement");
    }
    Statement s = ParseStatementRule();
    // One closing ";" is optional. Anything after it, even a second ";" or another statement, is a
    // syntax error.
    AcceptPunct(';');
    if (!AtEnd()) SyntaxError();
    return s;
  }

 private:
  // ---- Looking at tokens.

  const Token& Peek(size_t ahead = 0) const {
    // Looking past the end gives the final kEnd token again, so callers can test Peek(1) and
    // Peek(2) without checking how many tokens are left.
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  // The reference stays good after pos_ moves on, because tokens_ never changes. At the end it
  // returns kEnd without advancing, which keeps pos_ in range.
  const Token& Take() {
    const Token& t = Peek();
    if (t.kind != TokenKind::kEnd) ++pos_;
    return t;
  }
  bool AtEnd() const { return Peek().kind == TokenKind::kEnd; }

  // Only bare words match, in any case. A quoted "FROM" is a kQuotedName token and so is never
  // taken for a keyword.
  static bool IsKeyword(const Token& t, std::string_view keyword) {
    return t.kind == TokenKind::kWord && text::SameText(t.text, keyword);
  }
  // The whole token must be that one byte: '<' does not match a "<=" token.
  static bool IsPunct(const Token& t, char c) {
    return t.kind == TokenKind::kPunct && t.text.size() == 1 && t.text[0] == c;
  }
  // An operator of one or two bytes.
  static bool IsOp(const Token& t, std::string_view op) {
    return t.kind == TokenKind::kPunct && t.text == op;
  }
  bool AcceptKeyword(std::string_view keyword) {
    if (!IsKeyword(Peek(), keyword)) return false;
    Take();
    return true;
  }
  void ExpectKeyword(std::string_view keyword) {
    if (!AcceptKeyword(keyword)) SyntaxError();
  }
  bool AcceptPunct(char c) {
    if (!IsPunct(Peek(), c)) return false;
    Take();
    return true;
  }
  void ExpectPunct(char c) {
    if (!AcceptPunct(c)) SyntaxError();
  }

  // At the token that does not fit.
  [[noreturn]] void SyntaxError() const {
    // The message names the current token, so a caller must test with Peek and raise this before
    // taking the token that does not fit.
    if (AtEnd()) Invalid("syntax error at end of statement");
    Invalid(text::FormatMessage("near \"%s\": syntax error", {Peek().written}));
  }

  // ---- Pieces shared by the statements.

  // name: a word or a quoted name.
  std::string ParseName() {
    // Any bare word passes, keywords included. Where a clause word must not be swallowed as a
    // name, the caller checks IsClauseWord first.
    const Token& t = Peek();
    if (t.kind != TokenKind::kWord && t.kind != TokenKind::kQuotedName) SyntaxError();
    return Take().text;
  }

  // col: [name.]name
  ColumnRef ParseColumnRef() {
    std::string first = ParseName();
    // A quoted name is one token, so the dot inside "SERIES.DB" does not split it; only a dot
    // between two names does.
    if (!AcceptPunct('.')) return {"", first};
    return {first, ParseName()};
  }

  // ( col, ... )
  std::vector<ColumnRef> ParseColumnList() {
    std::vector<ColumnRef> columns;
    ExpectPunct('(');
    do {
      columns.push_back(ParseColumnRef());
    } while (AcceptPunct(','));
    ExpectPunct(')');
    return columns;
  }

  // An unsigned integer argument of a type.  Values past any valid size are
  // held at kTooBig so that the range checks name them without overflowing.
  int ParseSizeNumber() {
    // With n held at 1000000 the next step is at most 10000009, well inside an int. A width of
    // 99999999999 therefore ends as 1000000 and fails the range check like any other large number.
    static constexpr int kTooBig = 1000000;
    const Token& t = Peek();
    // A sign is a separate token and fails here, so the result is never negative. The range checks
    // on scale, leader and subtype rely on that and test only the upper bound.
    if (t.kind != TokenKind::kNumber || t.text.find('.') != std::string::npos) SyntaxError();
    int n = 0;
    for (char c : Take().text) n = std::min(n * 10 + (c - '0'), kTooBig);
    return n;
  }

  // ( n ) or ( n , m )
  std::pair<int, int> ParseTypeArgs(bool two) {
    ExpectPunct('(');
    std::pair<int, int> args{ParseSizeNumber(), 0};
    if (two) {
      ExpectPunct(',');
      args.second = ParseSizeNumber();
    }
    ExpectPunct(')');
    return args;
  }

  // type
  ColumnType ParseColumnType() {
    const Token& t = Peek();
    if (t.kind != TokenKind::kWord) SyntaxError();
    const TypeName* name = FindType(t.text);
    // Raised before the name is taken, but the message does not depend on that: ParseColumnDef
    // quotes the text from the start position it saved.
    if (name == nullptr) throw BadType{"unknown type", true};
    Take();
    ColumnType type{name->type, name->size, 0};
    switch (name->args) {
      case TypeArgs::kNone: break;
      case TypeArgs::kWidth:
        type.size = ParseTypeArgs(false).first;
        if (type.size < 1 || type.size > kMaxWidth) BadColumn("size must be 1 to 255");
        break;
      case TypeArgs::kPrecisionScale: {
        auto [precision, scale] = ParseTypeArgs(true);
        if (precision < 1 || precision > kMaxPrecision) {
          BadColumn("precision must be 1 to 32");
        }
        // The scale goes into the size field: NUMERIC(10,2) gives precision 10 and size 2, and
        // NUMERIC(2,5) is refused with "scale must be 0 to 2".
        if (scale > precision) BadColumn("scale must be 0 to " + std::to_string(precision));
        type.precision = precision;
        type.size = scale;
        break;
      }
      case TypeArgs::kBlob: {
        auto [leader, subtype] = ParseTypeArgs(true);
        if (leader > kMaxBlobLeader) BadColumn("BLOB leader size must be 0 to 240");
        // Must come before the lookup below, which uses the subtype as an index. BLOB(20,2) passes
        // and gives kBinary with size 20 + 10 = 30.
        if (subtype >= static_cast<int>(std::size(kBlobSubtypes))) {
          BadColumn("BLOB subtype must be 0 to 5");
        }
        type.type = kBlobSubtypes[subtype];
        type.size = leader + kBlobSizeBase;
        break;
      }
    }
    return type;
  }

  // coldef: col type, in a statement on `table`.  A type that cannot be
  // taken is reported with the table, the column and the type as written:
  // a statement made from a description says which line is wrong.
  ColumnDef ParseColumnDef(const std::string& table) {
    ColumnRef column = ParseColumnRef();
    const std::string subject = table + ": column \"" + column.name + "\"";
    // Tested apart from the type's own errors so that `a` in "(a, b INT)" is reported as having no
    // type, rather than as a syntax error at the comma.
    if (EndOfColumn()) Fail(ErrorKind::kInvalid, subject, "no type");
    const size_t start = pos_;
    try {
      ColumnType type = ParseColumnType();
      // Tokens left over after a complete type, as in CHAR(5) NOT NULL, make the whole definition
      // bad. The error is raised inside the try so that it too gets the column's name.
      if (!EndOfColumn()) SyntaxError();
      return {std::move(column), type};
    } catch (const BadType& e) {
      // An exception thrown from a handler is not caught by the other handlers of the same try, so
      // this message is not wrapped again by the EngineError handler below.
      if (!e.quote_type) Fail(ErrorKind::kInvalid, subject, e.detail);
      Fail(ErrorKind::kInvalid, subject, e.detail + " \"" + TypeText(start) + "\"");
    } catch (const EngineError& e) {
      // Syntax errors from inside the type land here and are raised again with their subject, the
      // original message following in parentheses.
      Fail(ErrorKind::kInvalid, subject, "bad type \"" + TypeText(start) + "\" (" + e.what() + ")");
    }
  }

  // Whether the column definition ends here: at the end of the statement
  // or of the column list, or at the next item.
  bool EndOfColumn() const { return AtEnd() || IsPunct(Peek(), ',') || IsPunct(Peek(), ')'); }

  // The type of a column definition as written: its tokens from `start` to
  // the "," or ")" that ends the definition.  A blank goes where the tokens
  // could not have stood together: after a word, before a word or number;
  // between two numbers.
  std::string TypeText(size_t start) const {
    std::string out;
    int depth = 0;
    TokenKind before = TokenKind::kEnd;
    for (size_t k = start; k < tokens_.size() && tokens_[k].kind != TokenKind::kEnd; ++k) {
      const Token& t = tokens_[k];
      // Only a "," or ")" outside parentheses ends the type: from "NUMERIC(10,2), b INT" this
      // returns NUMERIC(10,2).
      if (depth == 0 && (IsPunct(t, ',') || IsPunct(t, ')'))) break;
      if (IsPunct(t, '(')) ++depth;
      if (IsPunct(t, ')')) --depth;
      const bool word_or_number = t.kind == TokenKind::kWord || t.kind == TokenKind::kNumber;
      // No blank follows punctuation, so CHAR ( 5 ) NOT NULL comes back as CHAR(5)NOT NULL.
      if ((before == TokenKind::kWord && word_or_number) ||
          (before == TokenKind::kNumber && t.kind == TokenKind::kNumber)) {
        out += ' ';
      }
      out += t.written;
      before = t.kind;
    }
    return out;
  }

  // ---- The statements.

  Statement ParseStatementRule() {
    // Each branch takes the leading keywords before calling its function, so those functions start
    // at the token after them. CREATE without TABLE goes to the index rule, which then reports
    // whatever stands in place of INDEX.
    if (AcceptKeyword("CREATE")) {
      if (AcceptKeyword("TABLE")) return ParseCreateTable();
      return ParseCreateIndex();
    }
    if (AcceptKeyword("ALTER")) return ParseAlterTable();
    if (AcceptKeyword("DROP")) {
      if (AcceptKeyword("TABLE")) return DropTable{ParseName()};
      ExpectKeyword("INDEX");
      return ParseDropIndex();
    }
    if (AcceptKeyword("INSERT")) return ParseInsert();
    if (AcceptKeyword("EXPLAIN")) {
      ExpectKeyword("SELECT");
      Select select = ParseSelect();
      select.explain = true;
      return select;
    }
    if (AcceptKeyword("SELECT")) return ParseSelect();
    if (AcceptKeyword("UPDATE")) return ParseUpdate();
    if (AcceptKeyword("DELETE")) return ParseDelete();
    SyntaxError();
  }

  // ---- Queries and their expressions.

  // The words that end an expression or a list item where an alias could
  // otherwise stand: an alias that is one of them must be quoted.
  static bool IsClauseWord(const Token& t) {
    // Used in three places: for an alias without AS, for the target column in UPDATE, and for a
    // bare word in an expression. A word added here can no longer be used unquoted in any of them.
    static constexpr std::string_view kWords[] = {
        "FROM",  "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "OFFSET", "JOIN", "LEFT",
        "INNER", "OUTER", "ON",    "AS",     "ASC",   "DESC",  "SET",    "UNION"};
    if (t.kind != TokenKind::kWord) return false;
    for (std::string_view w : kWords) {
      if (text::SameText(t.text, w)) return true;
    }
    return false;
  }

  // [AS] alias, or nothing.
  std::string ParseAlias() {
    // After AS any name is taken, clause words too. Without AS a clause word is left in place, so
    // in FROM t WHERE the table has no alias and the caller goes on to read WHERE.
    if (AcceptKeyword("AS")) return ParseName();
    const Token& t = Peek();
    if (t.kind == TokenKind::kQuotedName || (t.kind == TokenKind::kWord && !IsClauseWord(t))) {
      return Take().text;
    }
    return "";
  }

  TableRef ParseTableRef() {
    TableRef ref;
    ref.table = ParseName();
    ref.alias = ParseAlias();
    return ref;
  }

  // After SELECT.
  Select ParseSelect() {
    Select select;
    select.distinct = AcceptKeyword("DISTINCT");
    if (!select.distinct) AcceptKeyword("ALL");
    do {
      SelectItem item;
      if (AcceptPunct('*')) {
        item.star = true;
      } else if ((Peek().kind == TokenKind::kWord || Peek().kind == TokenKind::kQuotedName) &&
                 IsPunct(Peek(1), '.') && IsPunct(Peek(2), '*')) {
        item.star = true;
        item.star_table = Take().text;
        Take();  // .
        Take();  // *
      } else {
        item.expr = ParseExpr();
        item.alias = ParseAlias();
      }
      select.items.push_back(std::move(item));
    } while (AcceptPunct(','));
    ExpectKeyword("FROM");
    select.from = ParseTableRef();
    // Goes round once more after a join, so that a second JOIN gets its own message rather than a
    // plain syntax error.
    for (;;) {
      Join join;
      bool inner = false;
      if (AcceptKeyword("LEFT")) {
        AcceptKeyword("OUTER");
        join.left = true;
      } else {
        inner = AcceptKeyword("INNER");
      }
      if (!AcceptKeyword("JOIN")) {
        // LEFT, LEFT OUTER or INNER has been taken by now and must be followed by JOIN; `inner`
        // exists only for this test.
        if (join.left || inner) SyntaxError();
        break;
      }
      if (!select.joins.empty()) Invalid("only one JOIN is supported");
      join.table = ParseTableRef();
      ExpectKeyword("ON");
      join.on = ParseExpr();
      select.joins.push_back(std::move(join));
    }
    if (AcceptKeyword("WHERE")) {
      select.has_where = true;
      select.where = ParseExpr();
    }
    if (AcceptKeyword("GROUP")) {
      ExpectKeyword("BY");
      do {
        select.group_by.push_back(ParseExpr());
      } while (AcceptPunct(','));
    }
    if (AcceptKeyword("HAVING")) {
      select.has_having = true;
      select.having = ParseExpr();
    }
    if (AcceptKeyword("ORDER")) {
      ExpectKeyword("BY");
      do {
        OrderItem item;
        item.expr = ParseExpr();
        if (AcceptKeyword("DESC")) {
          item.descending = true;
        } else {
          AcceptKeyword("ASC");
        }
        select.order_by.push_back(std::move(item));
      } while (AcceptPunct(','));
    }
    if (AcceptKeyword("LIMIT")) {
      select.has_limit = true;
      select.limit = ParseExpr();
      // OFFSET is looked for only after LIMIT; on its own it stays untaken and is refused as a
      // leftover token.
      if (AcceptKeyword("OFFSET")) {
        select.has_offset = true;
        select.offset = ParseExpr();
      }
    }
    return select;
  }

  // After UPDATE.
  Update ParseUpdate() {
    Update update;
    update.table = ParseName();
    ExpectKeyword("SET");
    do {
      Assignment a;
      // Catches a stray comma at the right place: in SET a = 1, WHERE b = 2 the error names WHERE.
      // Otherwise WHERE would pass as a column name and the error would point at b.
      if (IsClauseWord(Peek())) SyntaxError();
      a.column = ParseColumnRef();
      ExpectPunct('=');
      a.value = ParseExpr();
      update.set.push_back(std::move(a));
    } while (AcceptPunct(','));
    if (AcceptKeyword("WHERE")) {
      update.has_where = true;
      update.where = ParseExpr();
    }
    return update;
  }

  // After DELETE.
  Delete ParseDelete() {
    Delete del;
    ExpectKeyword("FROM");
    del.table = ParseName();
    if (AcceptKeyword("WHERE")) {
      del.has_where = true;
      del.where = ParseExpr();
    }
    return del;
  }

  // Expressions nest at most this deep: a statement of thousands of
  // parentheses is refused rather than exhausting the stack.
  static constexpr int kMaxDepth = 200;

  // Counts one level for as long as it is in scope. Every way the expression rules can call
  // themselves again passes a guard: ParseExpr, NOT in ParseNot, or a sign in ParseUnary. The
  // outermost expression is level 1, so 199 parentheses around a value are accepted and 200 are
  // refused. A new recursive rule needs a guard as well.
  struct DepthGuard {
    explicit DepthGuard(int* depth) : depth_(depth) {
      if (++*depth_ > kMaxDepth) Invalid("expression nested too deeply");
    }
    ~DepthGuard() { --*depth_; }
    int* depth_;
  };

  // Operators in one statement: chains of them (a OR b OR ...) make trees
  // as deep as they are long, which the executor walks recursively.
  static constexpr int kMaxOperators = 2000;

  // Operator nodes have to be made here to be counted. The count runs over the whole statement and
  // is never reset, so the 2001st operator fails even when spread over several clauses. Literals,
  // columns and function calls are not counted.
  Expr Node(Expr::Kind kind, std::string op, std::vector<Expr> args) {
    if (++operators_ > kMaxOperators) Invalid("expression too long");
    Expr e;
    e.kind = kind;
    e.op = std::move(op);
    e.args = std::move(args);
    return e;
  }

  // expr: or
  Expr ParseExpr() {
    // The loops here and in the rules below make operators group to the left: a OR b OR c becomes
    // (a OR b) OR c. OR binds loosest, then AND, NOT, comparisons, sums, products and signs.
    DepthGuard guard(&depth_);
    Expr left = ParseAnd();
    while (AcceptKeyword("OR")) {
      Expr right = ParseAnd();
      left = Node(Expr::Kind::kBinary, "OR", Args(std::move(left), std::move(right)));
    }
    return left;
  }

  // Filled by push_back because a braced initializer list would copy both subtrees: its elements
  // are const and cannot be moved from.
  static std::vector<Expr> Args(Expr a, Expr b) {
    std::vector<Expr> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
  }

  Expr ParseAnd() {
    Expr left = ParseNot();
    while (AcceptKeyword("AND")) {
      Expr right = ParseNot();
      left = Node(Expr::Kind::kBinary, "AND", Args(std::move(left), std::move(right)));
    }
    return left;
  }

  Expr ParseNot() {
    // NOT sits above the comparisons, so NOT a = b negates the whole comparison. It calls itself,
    // so NOT NOT a gives two nested nodes.
    if (AcceptKeyword("NOT")) {
      DepthGuard guard(&depth_);
      std::vector<Expr> args;
      args.push_back(ParseNot());
      return Node(Expr::Kind::kUnary, "NOT", std::move(args));
    }
    return ParseComparison();
  }

  // A comparison, IS [NOT] NULL, [NOT] LIKE, [NOT] IN ( ... ),
  // [NOT] BETWEEN a AND b; none of them chains.
  Expr ParseComparison() {
    Expr left = ParseSum();
    static constexpr std::string_view kOps[] = {"=", "<>", "!=", "<=", ">=", "<", ">"};
    // Tokens are compared whole, so the order of this list does not matter. "!=" is stored as
    // "<>", leaving one spelling for whoever reads the tree.
    for (std::string_view op : kOps) {
      if (IsOp(Peek(), op)) {
        Take();
        Expr right = ParseSum();
        return Node(Expr::Kind::kBinary, op == "!=" ? "<>" : std::string(op),
                    Args(std::move(left), std::move(right)));
      }
    }
    if (AcceptKeyword("IS")) {
      Expr e = Node(Expr::Kind::kIsNull, "", {});
      e.negated = AcceptKeyword("NOT");
      ExpectKeyword("NULL");
      e.args.push_back(std::move(left));
      return e;
    }
    // NOT is taken only when LIKE, IN or BETWEEN follows, otherwise it is left for the caller.
    // Once it is taken one of the three branches below must match, so `return left` never drops a
    // negation.
    const bool negated =
        IsKeyword(Peek(), "NOT") &&
        (IsKeyword(Peek(1), "LIKE") || IsKeyword(Peek(1), "IN") || IsKeyword(Peek(1), "BETWEEN"));
    if (negated) Take();
    Expr e;
    if (AcceptKeyword("LIKE")) {
      // The two arguments may be evaluated in either order; that is harmless, as ParseSum does not
      // touch `left`.
      e = Node(Expr::Kind::kLike, "", Args(std::move(left), ParseSum()));
    } else if (AcceptKeyword("IN")) {
      e = Node(Expr::Kind::kIn, "", {});
      e.args.push_back(std::move(left));
      ExpectPunct('(');
      // At least one item is required, since IN () fails in ParseExpr at the ")". The tested value
      // stays args[0] and the list follows it.
      do {
        e.args.push_back(ParseExpr());
      } while (AcceptPunct(','));
      ExpectPunct(')');
    } else if (AcceptKeyword("BETWEEN")) {
      // The bounds are sums, not full expressions, so the AND between them is left for the next
      // line. In a BETWEEN 1 AND 2 AND b the second AND goes back to ParseAnd.
      Expr low = ParseSum();
      ExpectKeyword("AND");
      Expr high = ParseSum();
      e = Node(Expr::Kind::kBetween, "", Args(std::move(left), std::move(low)));
      e.args.push_back(std::move(high));
    } else {
      return left;
    }
    e.negated = negated;
    return e;
  }

  Expr ParseSum() {
    Expr left = ParseProduct();
    for (;;) {
      std::string op;
      // A sign after a complete operand is seen here before ParseUnary can see it, so a -1 is a
      // subtraction and not `a` followed by a literal.
      if (IsOp(Peek(), "+") || IsOp(Peek(), "-") || IsOp(Peek(), "||")) {
        op = Take().text;
      } else {
        return left;
      }
      Expr right = ParseProduct();
      left = Node(Expr::Kind::kBinary, op, Args(std::move(left), std::move(right)));
    }
  }

  Expr ParseProduct() {
    Expr left = ParseUnary();
    for (;;) {
      std::string op;
      if (IsOp(Peek(), "*") || IsOp(Peek(), "/") || IsOp(Peek(), "%")) {
        op = Take().text;
      } else {
        return left;
      }
      Expr right = ParseUnary();
      left = Node(Expr::Kind::kBinary, op, Args(std::move(left), std::move(right)));
    }
  }

  Expr ParseUnary() {
    if (IsOp(Peek(), "-") || IsOp(Peek(), "+")) {
      DepthGuard guard(&depth_);
      const bool minus = Take().text == "-";
      // The sign is folded into the number: -5 becomes the integer literal "-5" and costs no
      // operator node. A plus leaves no trace at all, while -a becomes a unary node.
      if (Peek().kind == TokenKind::kNumber && minus) {
        Expr e;
        e.literal = NumberLiteral("-");
        return e;
      }
      Expr operand = ParseUnary();
      if (!minus) return operand;
      std::vector<Expr> args;
      args.push_back(std::move(operand));
      return Node(Expr::Kind::kUnary, "-", std::move(args));
    }
    return ParsePrimary();
  }

  Literal NumberLiteral(const std::string& sign) {
    // The current token must be a number; both callers have checked that. The digits stay text, so
    // nothing is rounded and nothing can overflow here.
    const std::string& digits = Take().text;
    const Literal::Kind kind =
        digits.find('.') == std::string::npos ? Literal::Kind::kInteger : Literal::Kind::kDecimal;
    return {kind, sign + digits};
  }

  Expr ParsePrimary() {
    const Token& t = Peek();
    Expr e;
    switch (t.kind) {
      case TokenKind::kNumber: e.literal = NumberLiteral(""); return e;
      case TokenKind::kString: e.literal = {Literal::Kind::kString, Take().text}; return e;
      case TokenKind::kParam:
        e.kind = Expr::Kind::kParam;
        e.name = Take().text;
        return e;
      case TokenKind::kPunct:
        if (AcceptPunct('(')) {
          // Parentheses leave no node of their own; the shape of the tree carries the grouping.
          e = ParseExpr();
          ExpectPunct(')');
          return e;
        }
        SyntaxError();
      case TokenKind::kWord:
        // A fresh Expr is already a NULL literal. These words are tried before functions and
        // columns, so a column called TRUE must be quoted.
        if (AcceptKeyword("NULL")) return e;
        if (AcceptKeyword("TRUE")) {
          e.literal = {Literal::Kind::kBoolean, "true"};
          return e;
        }
        if (AcceptKeyword("FALSE")) {
          e.literal = {Literal::Kind::kBoolean, "false"};
          return e;
        }
        // Only a bare word can name a function; a quoted name before "(" is read as a column.
        if (IsPunct(Peek(1), '(')) return ParseFunction();
        // Makes SELECT a, FROM t fail at FROM, which would otherwise be taken for a column.
        if (IsClauseWord(t)) SyntaxError();
        [[fallthrough]];
      case TokenKind::kQuotedName:
        e.kind = Expr::Kind::kColumn;
        e.column = ParseColumnRef();
        return e;
      default: SyntaxError();
    }
  }

  // name ( [DISTINCT] expr, ... ) or COUNT(*)
  Expr ParseFunction() {
    static constexpr std::string_view kFunctions[] = {
        "COUNT", "SUM", "MIN", "MAX", "AVG", "LOWER", "UPPER", "LENGTH", "ABS", "COALESCE"};
    const Token& t = Peek();
    Expr e;
    e.kind = Expr::Kind::kFunction;
    for (std::string_view f : kFunctions) {
      // The name is stored as the list spells it, in capitals, and the comparisons below depend on
      // that.
      if (text::SameText(t.text, f)) e.name = std::string(f);
    }
    if (e.name.empty()) Invalid(text::FormatMessage("no such function: %s", {t.written}));
    Take();
    Take();  // (
    if (e.name == "COUNT" && AcceptPunct('*')) {
      e.star = true;
    } else {
      e.distinct = AcceptKeyword("DISTINCT");
      do {
        e.args.push_back(ParseExpr());
      } while (AcceptPunct(','));
    }
    ExpectPunct(')');
    const bool aggregate = e.name == "COUNT" || e.name == "SUM" || e.name == "MIN" ||
                           e.name == "MAX" || e.name == "AVG";
    // 0 stands for "two or more", which only COALESCE has; the other functions take exactly one
    // argument. An empty COUNT() does not get this far, because ParseExpr has already failed at
    // the ")".
    const size_t want = e.name == "COALESCE" ? 0 : 1;
    if (!e.star && ((want == 1 && e.args.size() != 1) || (want == 0 && e.args.size() < 2))) {
      Invalid("wrong number of arguments to function " + e.name + "()");
    }
    if (e.distinct && !aggregate) Invalid("DISTINCT only goes with an aggregate function");
    return e;
  }

  // After CREATE TABLE.  PRIMARY KEY, when it comes, is the last item; until
  // then PRIMARY is a column name like any other word.
  CreateTable ParseCreateTable() {
    CreateTable create;
    create.table = ParseName();
    ExpectPunct('(');
    // An empty "()" is let through, and so is a list holding only a primary key, so that both get
    // the message about needing a column.
    if (!AcceptPunct(')')) {
      do {
        if (IsKeyword(Peek(), "PRIMARY") && IsKeyword(Peek(1), "KEY")) {
          Take();  // PRIMARY
          Take();  // KEY
          create.primary_key = ParseColumnList();
          // Leaving the loop here makes the primary key the last item: after it only ")" is
          // accepted.
          break;
        }
        AddNewColumn(ParseColumnDef(create.table), &create.columns);
      } while (AcceptPunct(','));
      ExpectPunct(')');
    }
    if (create.columns.empty()) Invalid("a table needs at least one column");
    return create;
  }

  static void AddNewColumn(ColumnDef def, std::vector<ColumnDef>* columns) {
    // Compares without regard to case and ignores a table qualifier, so Title and TITLE clash.
    for (const ColumnDef& c : *columns) {
      if (text::SameText(c.column.name, def.column.name)) {
        Invalid("duplicate column \"" + def.column.name + "\"");
      }
    }
    columns->push_back(std::move(def));
  }

  // After CREATE: [UNIQUE] [ASC | ASCENDING | DESC | DESCENDING] INDEX ...
  CreateIndex ParseCreateIndex() {
    CreateIndex index;
    index.unique = AcceptKeyword("UNIQUE");
    // Ascending is the default, so ASC and ASCENDING are taken and leave no mark in the result.
    if (AcceptKeyword("DESC") || AcceptKeyword("DESCENDING")) {
      index.descending = true;
    } else if (!AcceptKeyword("ASC")) {
      AcceptKeyword("ASCENDING");
    }
    ExpectKeyword("INDEX");
    index.name = ParseName();
    ExpectKeyword("ON");
    index.table = ParseName();
    index.columns = ParseColumnList();
    return index;
  }

  // After DROP INDEX: table.name
  DropIndex ParseDropIndex() {
    DropIndex drop;
    drop.table = ParseName();
    // The table name stops at the first dot outside quotes, so a name with an extension has to be
    // quoted: "SERIES.DB".Title gives table SERIES.DB and index Title.
    ExpectPunct('.');
    drop.name = ParseName();
    return drop;
  }

  // After ALTER: TABLE name item, ...  COLUMN after ADD or DROP is always
  // the keyword; a column called so must be quoted.
  AlterTable ParseAlterTable() {
    AlterTable alter;
    ExpectKeyword("TABLE");
    alter.table = ParseName();
    do {
      if (AcceptKeyword("ADD")) {
        // Taken whenever it stands here, so ADD COLUMN INT is a column named INT and fails with
        // "no type".
        AcceptKeyword("COLUMN");
        alter.items.push_back(AddColumn{ParseColumnDef(alter.table)});
      } else if (AcceptKeyword("DROP")) {
        AcceptKeyword("COLUMN");
        alter.items.push_back(DropColumn{ParseColumnRef()});
      } else {
        SyntaxError();
      }
    } while (AcceptPunct(','));
    return alter;
  }

  // After INSERT: INTO name [( col, ... )] VALUES ( literal, ... )
  Insert ParseInsert() {
    Insert insert;
    ExpectKeyword("INTO");
    insert.table = ParseName();
    if (IsPunct(Peek(), '(')) insert.columns = ParseColumnList();
    ExpectKeyword("VALUES");
    ExpectPunct('(');
    do {
      insert.values.push_back(ParseLiteral());
    } while (AcceptPunct(','));
    ExpectPunct(')');
    // Without a column list the count cannot be checked, as the parser does not know how many
    // columns the table has.
    if (!insert.columns.empty() && insert.columns.size() != insert.values.size()) {
      Invalid(Count(insert.values.size(), "value") + " for " +
              Count(insert.columns.size(), "column"));
    }
    return insert;
  }

  // literal: NULL TRUE FALSE 'string' [+|-]number
  Literal ParseLiteral() {
    using Kind = Literal::Kind;
    // VALUES takes constants only: parameters, functions and arithmetic end in a syntax error.
    const Token& t = Peek();
    if (t.kind == TokenKind::kString) return {Kind::kString, Take().text};
    if (AcceptKeyword("NULL")) return {Kind::kNull, ""};
    if (AcceptKeyword("TRUE")) return {Kind::kBoolean, "true"};
    if (AcceptKeyword("FALSE")) return {Kind::kBoolean, "false"};
    std::string sign;
    if (AcceptPunct('-')) {
      sign = "-";
    } else {
      AcceptPunct('+');
    }
    if (Peek().kind != TokenKind::kNumber) SyntaxError();
    // The digits are kept as text behind the sign: -3.50 gives a decimal "-3.50" and +7 an integer
    // "7".
    const std::string& digits = Take().text;
    const Kind kind = digits.find('.') == std::string::npos ? Kind::kInteger : Kind::kDecimal;
    return {kind, sign + digits};
  }

  const std::vector<Token> tokens_;  // ends with kEnd
  size_t pos_ = 0;
  int depth_ = 0;      // expressions being parsed, one inside the other
  int operators_ = 0;  // operator nodes made so far
};

}  // namespace

// Every call makes its own Parser, so calls share no state, and the returned statement holds its
// own strings rather than views into `text`.
Statement ParseStatement(std::string_view text) {
  return Parser(text).ParseWhole();
}

}  // namespace pdx::sql
