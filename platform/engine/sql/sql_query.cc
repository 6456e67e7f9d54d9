// SELECT, UPDATE and DELETE: expressions bound to the tables' fields, a
// plan that reads the records through the primary key, a secondary index
// or one scan, and SQL's three-valued logic over the fields' values.
#include "platform/engine/internal/sql/sql_query.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/header.h"
#include "platform/engine/internal/key.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/engine/table.h"
#include "platform/engine/value_text.h"
#include "platform/text/strings.h"

namespace pdx::sql {

std::string Quoted(const std::string& table) {
  return "\"" + FileText(table) + "\"";
}

std::unique_ptr<Table> OpenExisting(const std::string& dir, const std::string& name, bool writable,
                                    Env* env) {
  if (FindTableFile(env, dir, TableFileName(name)).empty()) {
    Fail(ErrorKind::kNotFound, "", "no such table " + Quoted(name));
  }
  return Table::Open(dir, name, writable, env);
}

namespace {

[[noreturn]] void Invalid(const std::string& message) {
  Fail(ErrorKind::kInvalid, "", message);
}

// ---- Values.

// A value as the expressions pass it: the type of field that would hold it
// (which of Value's members counts, and how it prints) and the value.
// Computed numbers are Long (any 64-bit integer) or Number; computed truth
// values Logical; texts Alpha.
struct V {
  FieldType type = FieldType::kLong;
  int size = 0;
  Value v;
};

V Null() {
  return V{};
}
V Int(int64_t i) {
  return V{FieldType::kLong, 4, Value::Int(i)};
}
V Real(double d) {
  return V{FieldType::kNumber, 8, Value::Double(d)};
}
V Bool(bool b) {
  return V{FieldType::kLogical, 1, Value::Bool(b)};
}
V Text(std::string s) {
  return V{FieldType::kAlpha, 255, Value::Str(std::move(s))};
}

bool IsIntType(FieldType t) {
  return t == FieldType::kShort || t == FieldType::kLong || t == FieldType::kAutoInc;
}
bool IsNumericType(FieldType t) {
  return IsIntType(t) || t == FieldType::kNumber || t == FieldType::kMoney || t == FieldType::kBcd;
}
bool IsTextType(FieldType t) {
  return t == FieldType::kAlpha || t == FieldType::kMemo || t == FieldType::kFmtMemo;
}

const char* TypeWord(FieldType t) {
  if (IsIntType(t)) return "INTEGER";
  if (IsNumericType(t)) return "NUMERIC";
  if (IsTextType(t)) return "text";
  switch (t) {
    case FieldType::kDate: return "DATE";
    case FieldType::kTime: return "TIME";
    case FieldType::kTimestamp: return "TIMESTAMP";
    case FieldType::kLogical: return "BOOLEAN";
    default: return "BYTES";
  }
}

FieldDef DefOf(const V& x) {
  return FieldDef{"", x.type, x.size};
}

std::string Show(const V& x) {
  if (x.v.null) return "NULL";
  std::string s = FormatValue(DefOf(x), x.v);
  return IsTextType(x.type) ? "'" + s + "'" : s;
}

// A BCD value's text ("-123.45") as a number.  Its digits, up to 15 of
// them, make a whole number a double holds exactly, and one division by
// an exact power of ten rounds as strtod rounds the text: the same double,
// without strtod's cost on every record of a scan.
double BcdAsDouble(const std::string& s) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t k = s.size() > 0 && s[0] == '-' ? 1 : 0;
  const bool negative = k == 1;
  int64_t digits = 0;
  int count = 0, scale = 0;
  bool point = false;
  for (; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9' || count >= 15) return std::strtod(s.c_str(), nullptr);
    digits = digits * 10 + (c - '0');
    if (digits > 0) ++count;
    if (point) ++scale;
  }
  if (scale > 15) return std::strtod(s.c_str(), nullptr);
  const double d = static_cast<double>(digits) / kTens[scale];
  return negative ? -d : d;
}

// A BCD value's number is read once, when its cell is filled (FillCell):
// `d` holds it next to the text.
double AsDouble(const V& x) {
  if (IsIntType(x.type) || x.type == FieldType::kLogical) return static_cast<double>(x.v.i);
  return x.v.d;
}

// A text where a number is wanted (a parameter, say) is read as one.
V ToNumber(const V& x) {
  if (x.v.null || IsNumericType(x.type) || x.type == FieldType::kLogical) return x;
  if (IsTextType(x.type)) {
    const std::string s = text::Trim(x.v.s);
    char* end = nullptr;
    if (!s.empty()) {
      errno = 0;
      long long i = std::strtoll(s.c_str(), &end, 10);
      if (*end == 0 && errno == 0) return Int(i);
      double d = std::strtod(s.c_str(), &end);
      if (*end == 0) return Real(d);
    }
  }
  Invalid("not a number: " + Show(x));
}

// `x` itself when it is no text, else its number in `tmp`: no copy of a
// value that is a number already.
const V& Numeric(const V& x, V* tmp) {
  if (x.v.null || IsNumericType(x.type) || x.type == FieldType::kLogical) return x;
  *tmp = ToNumber(x);  // a text read as a number; anything else refused
  return *tmp;
}

// The text order of the statement's tables: the bytes of their code page,
// mapped as the table's sort order ranks them (as its indexes order text).
struct TextOrder {
  const uint8_t* map = nullptr;
  KeyOrder order;

  explicit TextOrder(uint8_t sort_order)
      : order(std::vector<KeyField>{KeyField{FieldType::kAlpha, 0, 1}}, sort_order, false) {
    map = order.ByteSources().at(0).map;
  }
  int Compare(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
      const int d = map[static_cast<uint8_t>(a[k])] - map[static_cast<uint8_t>(b[k])];
      if (d != 0) return d;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
};

// `x` as a value of field `f`, when it is one exactly (a text read as the
// field's type, a whole number for an integer field); nullopt otherwise.
std::optional<Value> AsFieldValue(const V& x, const FieldDef& f) {
  if (x.v.null) return Value::Null();
  if (IsTextType(x.type) && !IsTextType(f.type)) {
    try {
      return ParseValue(f, x.v.s);
    } catch (const EngineError&) {
      return std::nullopt;
    }
  }
  if (IsTextType(f.type)) {
    if (!IsTextType(x.type)) return Value::Str(FormatValue(DefOf(x), x.v));
    return x.v;
  }
  if (IsNumericType(f.type) && (IsNumericType(x.type) || x.type == FieldType::kLogical)) {
    if (IsIntType(f.type)) {
      if (IsIntType(x.type)) return Value::Int(x.v.i);
      const double d = AsDouble(x);
      if (d != std::floor(d) || std::fabs(d) > 9.2e18) return std::nullopt;
      return Value::Int(static_cast<int64_t>(d));
    }
    if (f.type == FieldType::kBcd) {
      try {
        return ParseValue(f, x.type == FieldType::kBcd ? x.v.s : FormatValue(DefOf(x), x.v));
      } catch (const EngineError&) {
        return std::nullopt;
      }
    }
    return Value::Double(AsDouble(x));
  }
  if (f.type == x.type) return x.v;
  return std::nullopt;
}

// <0, 0, >0; both not NULL.  Numbers compare as numbers, texts by the text
// order; a text met by a date, time, timestamp, truth value or number is
// read as one.  Other pairs cannot be compared.
int Compare(const V& a, const V& b, const TextOrder& texts) {
  if (IsTextType(a.type) && IsTextType(b.type)) return texts.Compare(a.v.s, b.v.s);
  if (IsTextType(a.type) != IsTextType(b.type)) {
    const V& typed = IsTextType(a.type) ? b : a;
    const V& textual = IsTextType(a.type) ? a : b;
    V read = IsNumericType(typed.type) ? ToNumber(textual) : V{};
    if (!IsNumericType(typed.type)) {
      try {
        read = V{typed.type, typed.size, ParseValue(DefOf(typed), textual.v.s)};
      } catch (const EngineError&) {
        Invalid("cannot compare " + Show(textual) + " with a " + TypeWord(typed.type) + " value");
      }
    }
    return &a == &textual ? Compare(read, b, texts) : Compare(a, read, texts);
  }
  const bool an = IsNumericType(a.type) || a.type == FieldType::kLogical;
  const bool bn = IsNumericType(b.type) || b.type == FieldType::kLogical;
  if (an && bn) {
    if ((IsIntType(a.type) || a.type == FieldType::kLogical) &&
        (IsIntType(b.type) || b.type == FieldType::kLogical)) {
      return a.v.i < b.v.i ? -1 : a.v.i > b.v.i ? 1 : 0;
    }
    const double x = AsDouble(a), y = AsDouble(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.type == b.type) {
    switch (a.type) {
      case FieldType::kDate:
      case FieldType::kTime: return a.v.i < b.v.i ? -1 : a.v.i > b.v.i ? 1 : 0;
      case FieldType::kTimestamp: return a.v.d < b.v.d ? -1 : a.v.d > b.v.d ? 1 : 0;
      default: return a.v.s.compare(b.v.s) < 0 ? -1 : a.v.s == b.v.s ? 0 : 1;
    }
  }
  Invalid(std::string("cannot compare a ") + TypeWord(a.type) + " value with a " +
          TypeWord(b.type) + " value");
}

// A text that stands for the value among equal ones: DISTINCT, GROUP BY
// and a join's equality go by it.  Numbers equal as numbers share it.
std::string Canonical(const V& x) {
  if (x.v.null) return std::string(1, '\0');
  if (IsNumericType(x.type) || x.type == FieldType::kLogical) {
    if (IsIntType(x.type) || x.type == FieldType::kLogical) return "n" + std::to_string(x.v.i);
    const double d = AsDouble(x);
    if (d == std::floor(d) && std::fabs(d) < 9e15) {
      return "n" + std::to_string(static_cast<int64_t>(d));
    }
    return "n" + FormatDouble(d);
  }
  if (IsTextType(x.type)) return "t" + x.v.s;
  return static_cast<char>(x.type) + FormatValue(DefOf(x), x.v);
}

// ---- Expressions bound to the statement's tables.

// The values of one record as the expressions read them, by field: each
// cell typed as its field once, its value refilled from record to record;
// only the fields the statement uses are read.
using Cells = std::vector<V>;
// The values of one row of the tables: one record's cells per table.
using Row = std::vector<Cells>;

// Cells for `t`'s fields, all NULL.
Cells EmptyCells(const Table& t) {
  Cells c;
  c.reserve(t.fields().size());
  for (const FieldDef& f : t.fields()) c.push_back(V{f.type, f.size, Value()});
  return c;
}

// Sets a cell's value; a BCD value's number is read here once (AsDouble).
void FillCell(Value v, V* cell) {
  cell->v = std::move(v);
  if (cell->type == FieldType::kBcd && !cell->v.null) cell->v.d = BcdAsDouble(cell->v.s);
}

// The cells of a whole record of `t`.
Cells CellsOf(const Table& t, const Record& rec) {
  Cells c = EmptyCells(t);
  for (size_t k = 0; k < c.size() && k < rec.size(); ++k) FillCell(rec[k], &c[k]);
  return c;
}

// The operators and functions, told apart once when bound, not by their
// names on every row.
enum class Op : uint8_t {
  kNone,
  kAnd,
  kOr,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kConcat,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod
};
enum class Fn : uint8_t {
  kNone,
  kCount,
  kSum,
  kAvg,
  kMin,
  kMax,
  kCoalesce,
  kLower,
  kUpper,
  kLength,
  kAbs
};

Op OpOf(const std::string& op) {
  static const std::pair<const char*, Op> kOps[] = {
      {"AND", Op::kAnd}, {"OR", Op::kOr}, {"=", Op::kEq},  {"<>", Op::kNe},     {"<", Op::kLt},
      {"<=", Op::kLe},   {">", Op::kGt},  {">=", Op::kGe}, {"||", Op::kConcat}, {"+", Op::kAdd},
      {"-", Op::kSub},   {"*", Op::kMul}, {"/", Op::kDiv}, {"%", Op::kMod}};
  for (const auto& [text, code] : kOps) {
    if (op == text) return code;
  }
  return Op::kNone;
}

Fn FnOf(const std::string& name) {
  static const std::pair<const char*, Fn> kFns[] = {
      {"COUNT", Fn::kCount}, {"SUM", Fn::kSum},     {"AVG", Fn::kAvg},
      {"MIN", Fn::kMin},     {"MAX", Fn::kMax},     {"COALESCE", Fn::kCoalesce},
      {"LOWER", Fn::kLower}, {"UPPER", Fn::kUpper}, {"LENGTH", Fn::kLength}};
  for (const auto& [text, code] : kFns) {
    if (name == text) return code;
  }
  return Fn::kAbs;
}

struct Node {
  Expr::Kind kind = Expr::Kind::kLiteral;
  std::string op;
  Op code = Op::kNone;  // kBinary
  Fn fn = Fn::kNone;    // kFunction
  std::vector<Node> args;
  bool negated = false;
  bool star = false;
  bool distinct = false;
  V constant;                  // kLiteral, kParam
  int table = -1;              // kColumn: the table's place in the row
  int field = -1;              //   and the field's in its record
  FieldDef def;                //   the field
  std::string name;            // kFunction
  int aggregate = -1;          // an aggregate function: its slot
  int item = -1;               // a name of the select list (ORDER BY): its column
  bool has_column = false;     // some column below
  bool has_aggregate = false;  // some aggregate below
};

bool IsAggregate(const std::string& f) {
  return f == "COUNT" || f == "SUM" || f == "MIN" || f == "MAX" || f == "AVG";
}

struct BoundTable {
  std::unique_ptr<Table> table;
  std::string name;       // as written in the statement
  std::string alias;      // empty when none
  std::vector<int> used;  // the fields read, in ascending order
  std::vector<bool> is_used;
  std::vector<int> offsets;  // FieldOffsets of the table's fields
};

// The aggregate state of one aggregate in one group.
struct Accumulator {
  int64_t count = 0;
  bool any = false;
  bool real = false;  // SUM or AVG met a non-integer
  int64_t isum = 0;
  double dsum = 0;
  V best;                                // MIN, MAX
  std::unordered_set<std::string> seen;  // DISTINCT
};

class Binder {
 public:
  Binder(std::vector<BoundTable>* tables, const std::map<std::string, std::string>* params)
      : tables_(tables), params_(params) {}

  Node Bind(const Expr& e, bool aggregates_allowed) {
    Node n;
    n.kind = e.kind;
    n.op = e.op;
    if (e.kind == Expr::Kind::kBinary) n.code = OpOf(e.op);
    if (e.kind == Expr::Kind::kFunction) n.fn = FnOf(e.name);
    n.negated = e.negated;
    n.star = e.star;
    n.distinct = e.distinct;
    n.name = e.name;
    switch (e.kind) {
      case Expr::Kind::kLiteral: n.constant = FromLiteral(e.literal); break;
      case Expr::Kind::kParam: {
        auto it = params_ == nullptr ? decltype(params_->end())() : params_->find(e.name);
        if (params_ == nullptr || it == params_->end()) {
          Invalid("no value for parameter :" + e.name);
        }
        n.constant = Text(it->second);
        break;
      }
      case Expr::Kind::kColumn: BindColumn(e.column, &n); break;
      default: break;
    }
    const bool aggregate = e.kind == Expr::Kind::kFunction && IsAggregate(e.name);
    if (aggregate && !aggregates_allowed) {
      Invalid("misuse of aggregate function " + e.name + "()");
    }
    for (const Expr& a : e.args) {
      n.args.push_back(Bind(a, aggregates_allowed && !aggregate));
      n.has_column = n.has_column || n.args.back().has_column;
      n.has_aggregate = n.has_aggregate || n.args.back().has_aggregate;
    }
    if (aggregate) {
      n.aggregate = aggregates_++;
      n.has_aggregate = true;
    }
    return n;
  }

  int aggregates() const { return aggregates_; }

  // Where the column is: table and field; raises when unknown or when two
  // tables have it.
  void BindColumn(const ColumnRef& c, Node* n) {
    n->has_column = true;
    for (size_t t = 0; t < tables_->size(); ++t) {
      BoundTable& bt = (*tables_)[t];
      if (!c.table.empty() && !Names(bt, c.table)) continue;
      const int k = bt.table->FieldIndex(c.name);
      if (k < 0) continue;
      if (n->table >= 0) Invalid("ambiguous column name: " + c.name);
      n->table = static_cast<int>(t);
      n->field = k;
      n->def = bt.table->fields()[static_cast<size_t>(k)];
    }
    if (n->table < 0) {
      if (!c.table.empty()) {
        bool known = false;
        for (const BoundTable& bt : *tables_) known = known || Names(bt, c.table);
        if (!known) Invalid("no such table: " + FileText(c.table));
      }
      Invalid("no such column: " + (c.table.empty() ? "" : FileText(c.table) + ".") + c.name);
    }
    BoundTable& bt = (*tables_)[static_cast<size_t>(n->table)];
    if (!bt.is_used[static_cast<size_t>(n->field)]) {
      bt.is_used[static_cast<size_t>(n->field)] = true;
      bt.used.insert(std::lower_bound(bt.used.begin(), bt.used.end(), n->field), n->field);
    }
  }

  static bool Names(const BoundTable& bt, const std::string& name) {
    if (!bt.alias.empty()) return SameFileName(bt.alias, name);
    return SameFileName(TableFileName(bt.name), TableFileName(name));
  }

  static V FromLiteral(const Literal& l) {
    switch (l.kind) {
      case Literal::Kind::kNull: return Null();
      case Literal::Kind::kInteger: {
        errno = 0;
        long long i = std::strtoll(l.text.c_str(), nullptr, 10);
        if (errno != 0) return Real(std::strtod(l.text.c_str(), nullptr));
        return Int(i);
      }
      case Literal::Kind::kDecimal: return Real(std::strtod(l.text.c_str(), nullptr));
      case Literal::Kind::kString: return Text(l.text);
      case Literal::Kind::kBoolean: return Bool(l.text == "true");
    }
    return Null();
  }

 private:
  std::vector<BoundTable>* tables_;
  const std::map<std::string, std::string>* params_;
  int aggregates_ = 0;
};

// Truth of a condition's value: nullopt for NULL (unknown).
std::optional<bool> Truth(const V& x) {
  if (x.v.null) return std::nullopt;
  if (x.type == FieldType::kLogical || IsIntType(x.type)) return x.v.i != 0;
  if (IsNumericType(x.type)) return AsDouble(x) != 0;
  if (IsTextType(x.type)) return Truth(ToNumber(x));
  Invalid("not a condition: a " + std::string(TypeWord(x.type)) + " value");
}

V FromTruth(std::optional<bool> t) {
  return t.has_value() ? Bool(*t) : Null();
}

// LIKE: % any run of characters, _ one; the text order's equality
// otherwise (bytes as they are, case counting).
bool Like(std::string_view s, std::string_view p) {
  size_t si = 0, pi = 0, star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '_' || (p[pi] != '%' && p[pi] == s[si]))) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '%') {
      star_p = pi++;
      star_s = si;
    } else if (star_p != std::string_view::npos) {
      pi = star_p + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

class Evaluator {
 public:
  Evaluator(const TextOrder& texts, const std::vector<BoundTable>& tables)
      : texts_(texts), tables_(tables) {}

  // The aggregates' results of the group being output, by slot; null while
  // rows are read.
  const std::vector<V>* aggregates = nullptr;
  // The select list's values of the row (ORDER BY's names of it).
  const std::vector<V>* items = nullptr;

  V Eval(const Node& n, const Row& row) const {
    V tmp;
    const V& x = Ref(n, row, &tmp);
    return &x == &tmp ? std::move(tmp) : x;
  }

  // The value of `n`: a column's cell or a constant as it is held, else
  // computed into `tmp`.  No value is copied to be read.
  const V& Ref(const Node& n, const Row& row, V* tmp) const {
    switch (n.kind) {
      case Expr::Kind::kLiteral:
      case Expr::Kind::kParam: return n.constant;
      case Expr::Kind::kColumn:
        if (n.item >= 0) return (*items)[static_cast<size_t>(n.item)];
        return row[static_cast<size_t>(n.table)][static_cast<size_t>(n.field)];
      case Expr::Kind::kUnary: {
        V t;
        if (n.op == "NOT") {
          std::optional<bool> truth = Truth(Ref(n.args[0], row, &t));
          *tmp = truth.has_value() ? Bool(!*truth) : Null();
          return *tmp;
        }
        V u;
        const V& x = Numeric(Ref(n.args[0], row, &t), &u);
        if (x.v.null) {
          *tmp = Null();
        } else if (IsIntType(x.type) || x.type == FieldType::kLogical) {
          *tmp = Int(-x.v.i);
        } else {
          *tmp = Real(-AsDouble(x));
        }
        return *tmp;
      }
      case Expr::Kind::kBinary: *tmp = Binary(n, row); return *tmp;
      case Expr::Kind::kIsNull: {
        V t;
        *tmp = Bool(Ref(n.args[0], row, &t).v.null != n.negated);
        return *tmp;
      }
      case Expr::Kind::kLike: {
        V ts, tp;
        const V& s = Ref(n.args[0], row, &ts);
        const V& p = Ref(n.args[1], row, &tp);
        *tmp = s.v.null || p.v.null ? Null() : Bool(Like(AsText(s), AsText(p)) != n.negated);
        return *tmp;
      }
      case Expr::Kind::kIn: *tmp = In(n, row); return *tmp;
      case Expr::Kind::kBetween: {
        V tx, tl, th;
        const V& x = Ref(n.args[0], row, &tx);
        std::optional<bool> a = Cmp(x, Ref(n.args[1], row, &tl), [](int c) { return c >= 0; });
        std::optional<bool> b = Cmp(x, Ref(n.args[2], row, &th), [](int c) { return c <= 0; });
        std::optional<bool> both = And(a, b);
        *tmp = both.has_value() ? Bool(*both != n.negated) : Null();
        return *tmp;
      }
      case Expr::Kind::kFunction:
        if (n.aggregate >= 0) {
          if (aggregates == nullptr) Invalid("misuse of aggregate function " + n.name + "()");
          return (*aggregates)[static_cast<size_t>(n.aggregate)];
        }
        *tmp = Function(n, row);
        return *tmp;
    }
    *tmp = Null();
    return *tmp;
  }

  // Truth of condition `n` over the row: nullopt for unknown.  A
  // comparison, AND and OR give theirs without a value made for it.
  std::optional<bool> Test(const Node& n, const Row& row) const {
    if (n.kind == Expr::Kind::kBinary) {
      switch (n.code) {
        case Op::kAnd: {
          std::optional<bool> a = Test(n.args[0], row);
          if (a.has_value() && !*a) return false;
          return And(a, Test(n.args[1], row));
        }
        case Op::kOr: {
          std::optional<bool> a = Test(n.args[0], row);
          if (a.has_value() && *a) return true;
          std::optional<bool> b = Test(n.args[1], row);
          if (b.has_value() && *b) return true;
          if (!a.has_value() || !b.has_value()) return std::nullopt;
          return false;
        }
        case Op::kEq:
        case Op::kNe:
        case Op::kLt:
        case Op::kLe:
        case Op::kGt:
        case Op::kGe: {
          V ta, tb;
          const V& a = Ref(n.args[0], row, &ta);
          const V& b = Ref(n.args[1], row, &tb);
          if (a.v.null || b.v.null) return std::nullopt;
          return Holds(n.code, Compare(a, b, texts_));
        }
        default: break;
      }
    }
    V tmp;
    return Truth(Ref(n, row, &tmp));
  }

  // Whether comparison `op` holds of Compare's result `c`.
  static bool Holds(Op op, int c) {
    switch (op) {
      case Op::kEq: return c == 0;
      case Op::kNe: return c != 0;
      case Op::kLt: return c < 0;
      case Op::kLe: return c <= 0;
      case Op::kGt: return c > 0;
      default: return c >= 0;
    }
  }

  std::string AsText(const V& x) const {
    return IsTextType(x.type) ? x.v.s : FormatValue(DefOf(x), x.v);
  }

  template <typename Test>
  std::optional<bool> Cmp(const V& a, const V& b, Test test) const {
    if (a.v.null || b.v.null) return std::nullopt;
    return test(Compare(a, b, texts_));
  }

  static std::optional<bool> And(std::optional<bool> a, std::optional<bool> b) {
    if ((a.has_value() && !*a) || (b.has_value() && !*b)) return false;
    if (!a.has_value() || !b.has_value()) return std::nullopt;
    return true;
  }

  V In(const Node& n, const Row& row) const {
    V tx;
    const V& x = Ref(n.args[0], row, &tx);
    if (x.v.null) return Null();
    bool unknown = false;
    for (size_t k = 1; k < n.args.size(); ++k) {
      V ty;
      const V& y = Ref(n.args[k], row, &ty);
      if (y.v.null) {
        unknown = true;
      } else if (Compare(x, y, texts_) == 0) {
        return Bool(!n.negated);
      }
    }
    return unknown ? Null() : Bool(n.negated);
  }

  V Binary(const Node& n, const Row& row) const {
    switch (n.code) {
      case Op::kAnd:
      case Op::kOr:
      case Op::kEq:
      case Op::kNe:
      case Op::kLt:
      case Op::kLe:
      case Op::kGt:
      case Op::kGe: return FromTruth(Test(n, row));
      default: break;
    }
    V ta, tb;
    const V& a = Ref(n.args[0], row, &ta);
    const V& b = Ref(n.args[1], row, &tb);
    if (a.v.null || b.v.null) return Null();
    if (n.code == Op::kConcat) return Text(AsText(a) + AsText(b));
    V na, nb;
    return Arithmetic(n.code, Numeric(a, &na), Numeric(b, &nb));
  }

  static V Arithmetic(Op op, const V& a, const V& b) {
    const bool ints = (IsIntType(a.type) || a.type == FieldType::kLogical) &&
                      (IsIntType(b.type) || b.type == FieldType::kLogical);
    if (ints) {
      int64_t r = 0;
      const int64_t x = a.v.i, y = b.v.i;
      if (op == Op::kAdd && !__builtin_add_overflow(x, y, &r)) return Int(r);
      if (op == Op::kSub && !__builtin_sub_overflow(x, y, &r)) return Int(r);
      if (op == Op::kMul && !__builtin_mul_overflow(x, y, &r)) return Int(r);
      if (op == Op::kDiv || op == Op::kMod) {
        if (y == 0) return Null();
        if (x == std::numeric_limits<int64_t>::min() && y == -1) return Real(-AsDouble(a));
        return Int(op == Op::kDiv ? x / y : x % y);
      }
    }
    const double x = AsDouble(a), y = AsDouble(b);
    switch (op) {
      case Op::kAdd: return Real(x + y);
      case Op::kSub: return Real(x - y);
      case Op::kMul: return Real(x * y);
      case Op::kDiv: return y == 0 ? Null() : Real(x / y);
      default: break;
    }
    // % works on whole numbers, as the integer parts of its operands.
    const auto xi = static_cast<int64_t>(x), yi = static_cast<int64_t>(y);
    if (yi == 0) return Null();
    return Real(static_cast<double>(xi % yi));
  }

  V Function(const Node& n, const Row& row) const {
    if (n.fn == Fn::kCoalesce) {
      for (const Node& a : n.args) {
        V t;
        const V& x = Ref(a, row, &t);
        if (!x.v.null) return x;
      }
      return Null();
    }
    V t;
    const V& x = Ref(n.args[0], row, &t);
    if (x.v.null) return x;
    if (n.fn == Fn::kLower || n.fn == Fn::kUpper) {
      std::string s = AsText(x);
      for (char& c : s) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(n.fn == Fn::kLower ? text::LowerChar1251(u) : text::UpperChar1251(u));
      }
      return Text(s);
    }
    if (n.fn == Fn::kLength) return Int(static_cast<int64_t>(AsText(x).size()));
    // ABS
    V u;
    const V& y = Numeric(x, &u);
    if (IsIntType(y.type) || y.type == FieldType::kLogical) return Int(y.v.i < 0 ? -y.v.i : y.v.i);
    return Real(std::fabs(AsDouble(y)));
  }

  // Adds the row's value of aggregate node `n` to `acc`.
  void Accumulate(const Node& n, const Row& row, Accumulator* acc) const {
    if (n.star) {
      ++acc->count;
      return;
    }
    V t;
    const V& x = Ref(n.args[0], row, &t);
    if (x.v.null) return;
    if (n.distinct && !acc->seen.insert(Canonical(x)).second) return;
    ++acc->count;
    switch (n.fn) {
      case Fn::kSum:
      case Fn::kAvg: {
        V u;
        const V& y = Numeric(x, &u);
        if (!acc->real && (IsIntType(y.type) || y.type == FieldType::kLogical) &&
            !__builtin_add_overflow(acc->isum, y.v.i, &acc->isum)) {
          // still whole
        } else {
          if (!acc->real) acc->dsum = static_cast<double>(acc->isum);
          acc->real = true;
          acc->dsum += AsDouble(y);
        }
        acc->any = true;
        break;
      }
      case Fn::kMin:
      case Fn::kMax:
        if (!acc->any) {
          acc->best = x;
          acc->any = true;
        } else {
          const int c = Compare(x, acc->best, texts_);
          if (n.fn == Fn::kMin ? c < 0 : c > 0) acc->best = x;
        }
        break;
      default: break;
    }
  }

  static V Result(const Node& n, const Accumulator& acc) {
    if (n.fn == Fn::kCount) return Int(acc.count);
    if (!acc.any) return Null();
    if (n.fn == Fn::kSum) return acc.real ? Real(acc.dsum) : Int(acc.isum);
    if (n.fn == Fn::kAvg) {
      const double sum = acc.real ? acc.dsum : static_cast<double>(acc.isum);
      return Real(sum / static_cast<double>(acc.count));
    }
    return acc.best;
  }

  const TextOrder& texts() const { return texts_; }

 private:
  const TextOrder& texts_;
  const std::vector<BoundTable>& tables_;
};

void CollectAggregates(const Node& n, std::vector<const Node*>* out) {
  if (n.aggregate >= 0) {
    if (out->size() <= static_cast<size_t>(n.aggregate)) {
      out->resize(static_cast<size_t>(n.aggregate) + 1);
    }
    (*out)[static_cast<size_t>(n.aggregate)] = &n;
    return;
  }
  for (const Node& a : n.args) CollectAggregates(a, out);
}

// ---- Plans.

// How the first table's records are found: the records of an index (the
// primary key's when `index` is empty and `use_key`) whose leading fields
// equal `equal` and whose next field lies within `low` .. `high`, or every
// record.  The WHERE condition is applied to each record found either way:
// the plan only spares records that cannot pass.
struct Plan {
  bool use_index = false;
  std::string index;        // "" for the primary key
  std::string index_label;  // as EXPLAIN names it
  std::vector<std::string> field_names;
  Record equal;
  std::optional<Value> low, high;
  std::string range_field;
};

// A condition `field op constant` on the first table.
struct Bound {
  int field = -1;
  std::string op;  // = < <= > >=
  V value;
};

void Conjuncts(const Node& n, std::vector<const Node*>* out) {
  if (n.kind == Expr::Kind::kBinary && n.op == "AND") {
    Conjuncts(n.args[0], out);
    Conjuncts(n.args[1], out);
  } else {
    out->push_back(&n);
  }
}

std::string Flip(const std::string& op) {
  if (op == "<") return ">";
  if (op == ">") return "<";
  if (op == "<=") return ">=";
  if (op == ">=") return "<=";
  return op;
}

std::vector<Bound> Bounds(const Node* where, const Evaluator& eval) {
  std::vector<Bound> out;
  if (where == nullptr) return out;
  std::vector<const Node*> conj;
  Conjuncts(*where, &conj);
  const Row none;
  auto constant = [](const Node& n) { return !n.has_column && !n.has_aggregate; };
  auto column = [](const Node& n) { return n.kind == Expr::Kind::kColumn && n.table == 0; };
  for (const Node* c : conj) {
    if (c->kind == Expr::Kind::kBinary &&
        (c->op == "=" || c->op == "<" || c->op == "<=" || c->op == ">" || c->op == ">=")) {
      const Node& a = c->args[0];
      const Node& b = c->args[1];
      if (column(a) && constant(b)) out.push_back({a.field, c->op, eval.Eval(b, none)});
      if (column(b) && constant(a)) out.push_back({b.field, Flip(c->op), eval.Eval(a, none)});
    } else if (c->kind == Expr::Kind::kBetween && !c->negated && column(c->args[0]) &&
               constant(c->args[1]) && constant(c->args[2])) {
      out.push_back({c->args[0].field, ">=", eval.Eval(c->args[1], none)});
      out.push_back({c->args[0].field, "<=", eval.Eval(c->args[2], none)});
    }
  }
  return out;
}

// The plan over an index of `fields` (positions in the table): equalities
// on its leading fields, then a range on the next; its worth is twice the
// equalities, plus one for a range.  Bounds whose value the field cannot
// hold exactly are left to the condition.
int TryIndex(const Table& t, const std::vector<int>& fields, bool ranges,
             const std::vector<Bound>& bounds, Plan* plan) {
  int worth = 0;
  for (int f : fields) {
    const FieldDef& def = t.fields()[static_cast<size_t>(f)];
    std::optional<Value> eq;
    for (const Bound& b : bounds) {
      if (b.field != f || b.op != "=" || b.value.v.null) continue;
      eq = AsFieldValue(b.value, def);
      if (eq.has_value()) break;
    }
    if (eq.has_value()) {
      plan->equal.push_back(*eq);
      plan->field_names.push_back(def.name + "=?");
      worth += 2;
      continue;
    }
    if (!ranges) break;
    for (const Bound& b : bounds) {
      if (b.field != f || b.op == "=" || b.value.v.null) continue;
      std::optional<Value> v = AsFieldValue(b.value, def);
      if (!v.has_value() || v->null) continue;
      if (b.op[0] == '>' && !plan->low.has_value()) {
        plan->low = v;
        plan->field_names.push_back(def.name + ">?");
      }
      if (b.op[0] == '<' && !plan->high.has_value()) {
        plan->high = v;
        plan->field_names.push_back(def.name + "<?");
      }
    }
    if (plan->low.has_value() || plan->high.has_value()) ++worth;
    break;
  }
  return worth;
}

Plan ChoosePlan(Table& t, const std::vector<Bound>& bounds) {
  Plan best;
  int best_worth = 0;
  if (t.key_fields() > 0) {
    std::vector<int> key;
    for (int k = 0; k < t.key_fields(); ++k) key.push_back(k);
    Plan p;
    best_worth = TryIndex(t, key, true, bounds, &p);
    if (best_worth > 0) {
      best = std::move(p);
      best.use_index = true;
      best.index_label = "PRIMARY KEY";
    }
  }
  for (const SecondaryIndex& si : t.secondary_indexes()) {
    std::vector<int> fields;
    for (const std::string& f : si.def.fields) fields.push_back(t.FieldIndex(f));
    if (std::find(fields.begin(), fields.end(), -1) != fields.end()) continue;
    Plan p;
    const int worth = TryIndex(t, fields, !si.def.descending, bounds, &p);
    if (worth > best_worth) {
      best = std::move(p);
      best_worth = worth;
      best.use_index = true;
      best.index = si.def.name;
      best.index_label = "INDEX " + si.def.name;
    }
  }
  return best;
}

std::string Describe(const Plan& p, const std::string& table) {
  if (!p.use_index) return "SCAN " + table;
  std::string s = "SEARCH " + table + " USING " + p.index_label + " (";
  for (size_t k = 0; k < p.field_names.size(); ++k) {
    s += (k ? " AND " : "") + p.field_names[k];
  }
  return s + ")";
}

// Calls `each` with the id of every record the plan finds, in its order;
// `each` returns false to stop.
template <typename Each>
void Walk(Table& t, const Plan& p, Each each) {
  if (!p.use_index) {
    for (RecordId id = t.First(); id.valid(); id = t.Next(id)) {
      if (!each(id)) return;
    }
    return;
  }
  std::unique_ptr<IndexCursor> cursor = t.OpenIndex(p.index);
  Record start = p.equal;
  if (p.low.has_value()) start.push_back(*p.low);
  if (start.empty()) {
    cursor->First();
  } else {
    cursor->Seek(start);
  }
  Record stop = p.equal;
  if (p.high.has_value()) stop.push_back(*p.high);
  for (; cursor->Valid(); cursor->Next()) {
    if (!stop.empty() && cursor->ComparePrefix(stop) > 0) return;
    if (!each(cursor->record())) return;
  }
}

// Decodes the fields `used` of record `id` into `rec`, in place: a value
// keeps its string's room from one record to the next.  `raw` is the
// record's bytes when known (null: looked up); returns them as they stay
// valid (null after a BLOB, whose reading may drop the block).
const char* ReadUsed(const BoundTable& bt, const std::vector<int>& used, RecordId id, Cells* rec,
                     const char* raw = nullptr) {
  Table& t = *bt.table;
  const std::vector<FieldDef>& fs = t.fields();
  const std::vector<int>& offsets = bt.offsets;
  for (int f : used) {
    const size_t k = static_cast<size_t>(f);
    if (IsBlobType(fs[k].type)) {
      FillCell(t.ReadField(id, f), &(*rec)[k]);
      raw = nullptr;
      continue;
    }
    if (raw == nullptr) raw = t.RawRecord(id);
    V& cell = (*rec)[k];
    DecodeValueInto(fs[k], raw + offsets[k], &cell.v);
    if (cell.type == FieldType::kBcd && !cell.v.null) cell.v.d = BcdAsDouble(cell.v.s);
  }
  return raw;
}

// The fields of table `table` that `n` reads, added to `out`.
void FieldsOf(const Node& n, int table, std::vector<int>* out) {
  if (n.kind == Expr::Kind::kColumn && n.item < 0 && n.table == table && n.field >= 0) {
    out->push_back(n.field);
  }
  for (const Node& a : n.args) FieldsOf(a, table, out);
}

// ---- SELECT.

struct OutputColumn {
  std::string name;
  Node node;
};

class SelectRun {
 public:
  SelectRun(const Select& s, const QueryContext& c) : s_(s), c_(c) {}

  void Run() {
    Open();
    Bind();
    const Row none;
    if (s_.explain) {
      Explain();
      return;
    }
    Evaluator eval(*texts_, tables_);
    limit_ = -1;
    if (s_.has_limit) limit_ = WholeNumber(eval.Eval(limit_node_, none), "LIMIT");
    if (s_.has_offset) offset_ = WholeNumber(eval.Eval(offset_node_, none), "OFFSET");
    std::vector<std::string> names;
    for (const OutputColumn& o : columns_) names.push_back(o.name);
    if (c_.out != nullptr) {
      c_.out->Columns(names, tables_[0].table->code_page(), tables_[0].table->sort_order_id());
    }
    if (grouped_) {
      RunGrouped(eval);
    } else {
      RunPlain(eval);
    }
  }

 private:
  void Open() {
    tables_.push_back(OpenTable(s_.from));
    for (const Join& j : s_.joins) tables_.push_back(OpenTable(j.table));
    const Header& h = tables_[0].table->header();
    texts_ = std::make_unique<TextOrder>(h.sort_order);
  }

  BoundTable OpenTable(const TableRef& ref) {
    BoundTable bt;
    bt.table = OpenExisting(c_.dir, ref.table, false, c_.env);
    bt.name = ref.table;
    bt.alias = ref.alias;
    bt.is_used.assign(bt.table->fields().size(), false);
    bt.offsets = FieldOffsets(bt.table->fields());
    return bt;
  }

  void Bind() {
    Binder binder(&tables_, c_.params);
    for (const SelectItem& item : s_.items) {
      if (item.star) {
        bool found = item.star_table.empty();
        for (size_t t = 0; t < tables_.size(); ++t) {
          if (!item.star_table.empty() && !Binder::Names(tables_[t], item.star_table)) continue;
          found = true;
          for (const FieldDef& f : tables_[t].table->fields()) {
            Expr e;
            e.kind = Expr::Kind::kColumn;
            e.column = {tables_[t].alias.empty() ? tables_[t].name : tables_[t].alias, f.name};
            columns_.push_back({f.name, binder.Bind(e, false)});
          }
        }
        if (!found) Invalid("no such table: " + FileText(item.star_table));
        continue;
      }
      std::string name = item.alias;
      if (name.empty()) {
        name = item.expr.kind == Expr::Kind::kColumn ? item.expr.column.name : ExprText(item.expr);
      }
      columns_.push_back({name, binder.Bind(item.expr, true)});
    }
    if (!s_.joins.empty()) on_ = binder.Bind(s_.joins[0].on, false);
    if (s_.has_where) where_ = binder.Bind(s_.where, false);
    for (const Expr& g : s_.group_by) group_.push_back(BindOrderOrGroup(&binder, g, false));
    if (s_.has_having) having_ = binder.Bind(s_.having, true);
    for (const OrderItem& o : s_.order_by) {
      order_.push_back(BindOrderOrGroup(&binder, o.expr, true));
    }
    if (s_.has_limit) limit_node_ = binder.Bind(s_.limit, false);
    if (s_.has_offset) offset_node_ = binder.Bind(s_.offset, false);
    if ((s_.has_limit && limit_node_.has_column) || (s_.has_offset && offset_node_.has_column)) {
      Invalid("LIMIT and OFFSET take constants");
    }
    aggregate_count_ = binder.aggregates();
    grouped_ = !group_.empty() || aggregate_count_ > 0;
    if (s_.has_having && !grouped_) Invalid("HAVING without GROUP BY or an aggregate");
    for (const OutputColumn& o : columns_) CollectAggregates(o.node, &aggregate_nodes_);
    if (s_.has_having) CollectAggregates(*having_, &aggregate_nodes_);
    for (const Node& o : order_) CollectAggregates(o, &aggregate_nodes_);
  }

  // A name of the select list, or its number, stands for that column;
  // anything else is an expression over the tables.
  Node BindOrderOrGroup(Binder* binder, const Expr& e, bool aggregates) {
    if (e.kind == Expr::Kind::kLiteral && e.literal.kind == Literal::Kind::kInteger) {
      const long n = std::strtol(e.literal.text.c_str(), nullptr, 10);
      if (n < 1 || n > static_cast<long>(columns_.size())) {
        Invalid("term " + e.literal.text + " is not a column of the select list");
      }
      return Item(static_cast<size_t>(n - 1), aggregates);
    }
    if (e.kind == Expr::Kind::kColumn && e.column.table.empty()) {
      for (size_t k = 0; k < s_.items.size() && k < columns_.size(); ++k) {
        if (!s_.items[k].alias.empty() && text::SameText(s_.items[k].alias, e.column.name)) {
          return Item(ItemColumn(k), aggregates);
        }
      }
    }
    return binder->Bind(e, aggregates);
  }

  // The output column of select item `k` (a * before it counts its columns).
  size_t ItemColumn(size_t k) const {
    size_t column = 0;
    for (size_t i = 0; i < k; ++i) {
      if (!s_.items[i].star) {
        ++column;
        continue;
      }
      for (const BoundTable& t : tables_) {
        if (s_.items[i].star_table.empty() || Binder::Names(t, s_.items[i].star_table)) {
          column += t.table->fields().size();
        }
      }
    }
    return column;
  }

  // Grouping goes by the column's expression; ordering may take its value.
  Node Item(size_t column, bool aggregates) {
    Node n = columns_[column].node;
    if (!aggregates && n.has_aggregate) Invalid("aggregate functions are not allowed in GROUP BY");
    if (aggregates) {
      Node ref;
      ref.kind = Expr::Kind::kColumn;
      ref.item = static_cast<int>(column);
      ref.has_column = true;
      return ref;
    }
    return n;
  }

  static std::string ExprText(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::kLiteral:
        return e.literal.kind == Literal::Kind::kNull     ? "NULL"
               : e.literal.kind == Literal::Kind::kString ? "'" + e.literal.text + "'"
                                                          : e.literal.text;
      case Expr::Kind::kParam: return ":" + e.name;
      case Expr::Kind::kColumn: return e.column.name;
      case Expr::Kind::kFunction: {
        std::string s = e.name + "(" + (e.distinct ? "DISTINCT " : "") + (e.star ? "*" : "");
        for (size_t k = 0; k < e.args.size(); ++k) s += (k ? ", " : "") + ExprText(e.args[k]);
        return s + ")";
      }
      case Expr::Kind::kUnary:
        return e.op == "NOT" ? "NOT " + ExprText(e.args[0]) : "-" + ExprText(e.args[0]);
      case Expr::Kind::kBinary: return ExprText(e.args[0]) + " " + e.op + " " + ExprText(e.args[1]);
      default: return "expr";
    }
  }

  static int64_t WholeNumber(const V& x, const char* what) {
    V n = ToNumber(x);
    if (n.v.null || !(IsIntType(n.type) || n.type == FieldType::kLogical)) {
      Invalid(std::string(what) + " takes a whole number");
    }
    return n.v.i;
  }

  // The join's equality: the ON condition's `left = right`, one side on each
  // table; the inner table's records are found by it (a hash of the values).
  bool JoinKeys(const Node** outer, const Node** inner) const {
    std::vector<const Node*> conj;
    Conjuncts(*on_, &conj);
    for (const Node* c : conj) {
      if (c->kind != Expr::Kind::kBinary || c->op != "=") continue;
      const Node& a = c->args[0];
      const Node& b = c->args[1];
      if (a.kind != Expr::Kind::kColumn || b.kind != Expr::Kind::kColumn) continue;
      if (a.table == 0 && b.table == 1) {
        *outer = &a;
        *inner = &b;
        return true;
      }
      if (a.table == 1 && b.table == 0) {
        *outer = &b;
        *inner = &a;
        return true;
      }
    }
    return false;
  }

  void Explain() {
    Evaluator eval(*texts_, tables_);
    Plan plan = ChoosePlan(*tables_[0].table, Bounds(where_ ? &*where_ : nullptr, eval));
    if (c_.out == nullptr) return;
    c_.out->Columns({"plan"}, tables_[0].table->code_page(), tables_[0].table->sort_order_id());
    c_.out->Row({Describe(plan, FileText(s_.from.table))}, {false});
    if (!s_.joins.empty()) {
      const Node *outer = nullptr, *inner = nullptr;
      std::string line = "SCAN " + FileText(s_.joins[0].table.table);
      if (JoinKeys(&outer, &inner)) line += " (HASH ON " + inner->def.name + ")";
      c_.out->Row({line}, {false});
    }
    if (grouped_) c_.out->Row({"GROUP"}, {false});
    if (!order_.empty()) c_.out->Row({"SORT"}, {false});
  }

  // Calls `each` with every row of the tables that passes the WHERE
  // condition; `each` returns false to stop.
  template <typename Each>
  void Rows(const Evaluator& eval, Each each) {
    Plan plan = ChoosePlan(*tables_[0].table, Bounds(where_ ? &*where_ : nullptr, eval));
    Table& first = *tables_[0].table;
    Row row(tables_.size());
    for (size_t t = 0; t < tables_.size(); ++t) row[t] = EmptyCells(*tables_[t].table);
    // The inner table of a join, read once: its records by the value of
    // their side of the equality (or all in one list without it).
    std::unordered_map<std::string, std::vector<Cells>> inner_rows;
    const Node *outer_key = nullptr, *inner_key = nullptr;
    if (tables_.size() > 1) {
      JoinKeys(&outer_key, &inner_key);
      Table& t = *tables_[1].table;
      Cells rec = EmptyCells(t);
      for (RecordId id = t.First(); id.valid(); id = t.Next(id)) {
        ReadUsed(tables_[1], tables_[1].used, id, &rec);
        std::string key;
        if (inner_key != nullptr) {
          Row r(2);
          r[1] = rec;
          V k = eval.Eval(*inner_key, r);
          if (k.v.null) continue;
          key = Canonical(k);
        }
        inner_rows[key].push_back(rec);
      }
    }
    const Cells no_match = tables_.size() > 1 ? EmptyCells(*tables_[1].table) : Cells();
    auto pass = [&](const Row& r) {
      return !where_.has_value() || eval.Test(*where_, r).value_or(false);
    };
    // One table: the fields the condition reads first, the others only for
    // the records that pass it.
    std::vector<int> tested, rest;
    if (where_.has_value() && tables_.size() == 1) {
      FieldsOf(*where_, 0, &tested);
      std::sort(tested.begin(), tested.end());
      tested.erase(std::unique(tested.begin(), tested.end()), tested.end());
    }
    for (int f : tables_[0].used) {
      if (!std::binary_search(tested.begin(), tested.end(), f)) rest.push_back(f);
    }
    Walk(first, plan, [&](RecordId id) {
      if (tables_.size() == 1) {
        const char* raw = ReadUsed(tables_[0], tested, id, &row[0]);
        if (!pass(row)) return true;
        ReadUsed(tables_[0], rest, id, &row[0], raw);
        return each(row);
      }
      ReadUsed(tables_[0], tables_[0].used, id, &row[0]);
      std::string key;
      if (outer_key != nullptr) {
        V k = eval.Eval(*outer_key, row);
        key = k.v.null ? std::string() : Canonical(k);
        if (k.v.null) key = "\x01";  // matches nothing
      }
      bool matched = false;
      auto it = inner_rows.find(key);
      if (it != inner_rows.end()) {
        for (const Cells& rec : it->second) {
          row[1] = rec;
          if (!eval.Test(*on_, row).value_or(false)) continue;
          matched = true;
          if (pass(row) && !each(row)) return false;
        }
      }
      if (!matched && s_.joins[0].left) {
        row[1] = no_match;
        if (pass(row) && !each(row)) return false;
      }
      return true;
    });
  }

  struct OutRow {
    std::vector<V> values;
    std::vector<V> keys;
  };

  void RunPlain(Evaluator& eval) {
    const bool collect = !order_.empty() || s_.distinct;
    std::vector<OutRow> rows;
    int64_t skipped = 0, sent = 0;
    Rows(eval, [&](const Row& row) {
      OutRow out;
      for (const OutputColumn& o : columns_) out.values.push_back(eval.Eval(o.node, row));
      if (!collect) {
        if (skipped < offset_) {
          ++skipped;
          return true;
        }
        if (limit_ >= 0 && sent >= limit_) return false;
        Send(out.values);
        ++sent;
        return limit_ < 0 || sent < limit_;
      }
      eval.items = &out.values;
      for (const Node& o : order_) out.keys.push_back(eval.Eval(o, row));
      eval.items = nullptr;
      rows.push_back(std::move(out));
      return true;
    });
    if (collect) Finish(&rows);
  }

  void RunGrouped(Evaluator& eval) {
    struct Group {
      Row first;
      std::vector<Accumulator> acc;
    };
    std::unordered_map<std::string, size_t> index;
    std::vector<Group> groups;
    std::string key;
    Rows(eval, [&](const Row& row) {
      size_t at = 0;
      if (group_.empty()) {
        // One group of every row: nothing to look up.
        if (groups.empty())
          groups.push_back({row, std::vector<Accumulator>(aggregate_nodes_.size())});
      } else {
        key.clear();
        for (const Node& g : group_) key += Canonical(eval.Eval(g, row)) + '\x1f';
        auto [it, added] = index.emplace(key, groups.size());
        if (added) groups.push_back({row, std::vector<Accumulator>(aggregate_nodes_.size())});
        at = it->second;
      }
      Group& g = groups[at];
      for (size_t k = 0; k < aggregate_nodes_.size(); ++k) {
        if (aggregate_nodes_[k] != nullptr) eval.Accumulate(*aggregate_nodes_[k], row, &g.acc[k]);
      }
      return true;
    });
    // Aggregates over no rows at all still give their one row.
    if (groups.empty() && group_.empty()) {
      Row empty(tables_.size());
      for (size_t t = 0; t < tables_.size(); ++t) empty[t] = EmptyCells(*tables_[t].table);
      groups.push_back({empty, std::vector<Accumulator>(aggregate_nodes_.size())});
    }
    std::vector<OutRow> rows;
    for (const Group& g : groups) {
      std::vector<V> results(aggregate_nodes_.size());
      for (size_t k = 0; k < aggregate_nodes_.size(); ++k) {
        if (aggregate_nodes_[k] != nullptr) {
          results[k] = Evaluator::Result(*aggregate_nodes_[k], g.acc[k]);
        }
      }
      eval.aggregates = &results;
      if (having_.has_value() && !eval.Test(*having_, g.first).value_or(false)) continue;
      OutRow out;
      for (const OutputColumn& o : columns_) out.values.push_back(eval.Eval(o.node, g.first));
      eval.items = &out.values;
      for (const Node& o : order_) out.keys.push_back(eval.Eval(o, g.first));
      // Without ORDER BY, groups come in the order of their values.
      if (order_.empty()) {
        for (const Node& o : group_) out.keys.push_back(eval.Eval(o, g.first));
      }
      eval.items = nullptr;
      rows.push_back(std::move(out));
    }
    eval.aggregates = nullptr;
    Finish(&rows);
  }

  // DISTINCT, ORDER BY (NULL first, as the indexes put it), OFFSET, LIMIT.
  void Finish(std::vector<OutRow>* rows) {
    if (s_.distinct) {
      std::unordered_set<std::string> seen;
      std::vector<OutRow> kept;
      for (OutRow& r : *rows) {
        std::string key;
        for (const V& v : r.values) key += Canonical(v) + '\x1f';
        if (seen.insert(key).second) kept.push_back(std::move(r));
      }
      *rows = std::move(kept);
    }
    if (!rows->empty() && !(*rows)[0].keys.empty()) {
      const TextOrder& texts = *texts_;
      std::stable_sort(rows->begin(), rows->end(), [&](const OutRow& a, const OutRow& b) {
        for (size_t k = 0; k < a.keys.size(); ++k) {
          const V& x = a.keys[k];
          const V& y = b.keys[k];
          int c = 0;
          if (x.v.null || y.v.null) {
            c = x.v.null == y.v.null ? 0 : x.v.null ? -1 : 1;
          } else {
            c = Compare(x, y, texts);
          }
          if (k < s_.order_by.size() && s_.order_by[k].descending) c = -c;
          if (c != 0) return c < 0;
        }
        return false;
      });
    }
    int64_t from = std::max<int64_t>(offset_, 0);
    for (int64_t k = from; k < static_cast<int64_t>(rows->size()); ++k) {
      if (limit_ >= 0 && k - from >= limit_) break;
      Send((*rows)[static_cast<size_t>(k)].values);
    }
  }

  void Send(const std::vector<V>& values) {
    if (c_.out == nullptr) return;
    cells_.resize(values.size());
    nulls_.resize(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
      nulls_[k] = values[k].v.null;
      cells_[k] = values[k].v.null ? std::string() : FormatValue(DefOf(values[k]), values[k].v);
    }
    c_.out->Row(cells_, nulls_);
  }

  const Select& s_;
  const QueryContext& c_;
  std::vector<BoundTable> tables_;
  std::unique_ptr<TextOrder> texts_;
  std::vector<OutputColumn> columns_;
  std::optional<Node> on_, where_, having_;
  std::vector<Node> group_, order_;
  Node limit_node_, offset_node_;
  int aggregate_count_ = 0;
  bool grouped_ = false;
  std::vector<const Node*> aggregate_nodes_;
  int64_t limit_ = -1, offset_ = 0;
  std::vector<std::string> cells_;
  std::vector<bool> nulls_;
};

// ---- UPDATE and DELETE.

// A record of a change: where it is now, its key (a keyed table), its
// values before and after.
struct Target {
  RecordId id;
  std::string key;
  Record old_values;
  Record new_values;
  bool key_changed = false;
  uint64_t place = 0;  // in the table's order, from 1, once known (no key)
};

class ChangeRun {
 public:
  ChangeRun(const std::string& table, const QueryContext& c) : c_(c) {
    BoundTable bt;
    bt.table = OpenExisting(c.dir, table, true, c.env);
    bt.name = table;
    bt.is_used.assign(bt.table->fields().size(), false);
    bt.offsets = FieldOffsets(bt.table->fields());
    tables_.push_back(std::move(bt));
    texts_ = std::make_unique<TextOrder>(t().header().sort_order);
  }

  Table& t() { return *tables_[0].table; }

  uint64_t Update(const sql::Update& s) {
    Binder binder(&tables_, c_.params);
    std::vector<std::pair<int, Node>> set;
    for (const Assignment& a : s.set) {
      Node target;
      binder.BindColumn(a.column, &target);
      for (const auto& [field, node] : set) {
        if (field == target.field) Invalid("column \"" + a.column.name + "\" is set twice");
      }
      set.emplace_back(target.field, binder.Bind(a.value, false));
    }
    std::optional<Node> where;
    if (s.has_where) where = binder.Bind(s.where, false);
    std::vector<Target> targets = Find(where);
    Evaluator eval(*texts_, tables_);
    const auto& fs = t().fields();
    const int keys = t().key_fields();
    for (Target& tg : targets) {
      Row row{CellsOf(t(), tg.old_values)};
      tg.new_values = tg.old_values;
      for (const auto& [field, node] : set) {
        const FieldDef& f = fs[static_cast<size_t>(field)];
        V x = eval.Eval(node, row);
        std::optional<Value> v = AsFieldValue(x, f);
        if (!v.has_value() || !ValueFits(f, *v)) {
          Fail(ErrorKind::kInvalid, "",
               Name(tg) + ": " + Show(x) + " does not fit column \"" + f.name + "\" (" +
                   FieldTypeName(f.type) + "); nothing was changed");
        }
        tg.new_values[static_cast<size_t>(field)] = *v;
        if (field < keys && !(tg.new_values[static_cast<size_t>(field)] ==
                              tg.old_values[static_cast<size_t>(field)])) {
          tg.key_changed = true;
        }
      }
    }
    Apply(&targets, false);
    return targets.size();
  }

  uint64_t Delete(const sql::Delete& s) {
    Binder binder(&tables_, c_.params);
    std::optional<Node> where;
    if (s.has_where) where = binder.Bind(s.where, false);
    std::vector<Target> targets = Find(where);
    Apply(&targets, true);
    return targets.size();
  }

 private:
  // The records the WHERE condition picks, found before any changes (a
  // change moves records and invalidates ids): the condition reads the
  // fields it uses, the records that pass are read whole.
  std::vector<Target> Find(const std::optional<Node>& where) {
    Evaluator eval(*texts_, tables_);
    Plan plan = ChoosePlan(t(), Bounds(where ? &*where : nullptr, eval));
    std::vector<Target> targets;
    const bool keyed = t().key_fields() > 0;
    std::vector<int> tested;
    if (where.has_value()) {
      FieldsOf(*where, 0, &tested);
      std::sort(tested.begin(), tested.end());
      tested.erase(std::unique(tested.begin(), tested.end()), tested.end());
    }
    Row row{EmptyCells(t())};
    Walk(t(), plan, [&](RecordId id) {
      if (where.has_value()) {
        ReadUsed(tables_[0], tested, id, &row[0]);
        if (!eval.Test(*where, row).value_or(false)) return true;
      }
      Target tg;
      tg.id = id;
      if (keyed) tg.key = t().key_order().Extract(t().RawRecord(id));
      tg.old_values = t().Read(id);
      targets.push_back(std::move(tg));
      return true;
    });
    return targets;
  }

  // The record as a message names it: by its key, or by its place in the
  // table.
  std::string Name(const Target& tg) {
    const auto& fs = t().fields();
    std::string s = "record";
    if (t().key_fields() > 0) {
      for (int k = 0; k < t().key_fields(); ++k) {
        const FieldDef& f = fs[static_cast<size_t>(k)];
        s += std::string(k ? "," : "") + " " + f.name + " = " +
             Show(V{f.type, f.size, tg.old_values[static_cast<size_t>(k)]});
      }
      return s;
    }
    uint64_t n = tg.place;
    if (n == 0) {
      n = 1;
      for (RecordId id = t().First(); id.valid() && !(id == tg.id); id = t().Next(id)) ++n;
    }
    return s + " " + std::to_string(n);
  }

  // Makes the changes in memory, then writes them as one batch; a refusal
  // on the way drops them all.
  void Apply(std::vector<Target>* targets, bool remove) {
    if (targets->empty()) return;
    Target* current = nullptr;
    try {
      if (t().key_fields() > 0) {
        ApplyKeyed(targets, remove, &current);
      } else {
        ApplyUnkeyed(targets, remove, &current);
      }
    } catch (const EngineError& e) {
      t().Discard();
      // A fault of the files reaches the caller as it is.
      if (current == nullptr || e.kind() == ErrorKind::kIo) throw;
      const std::string name =
          t().key_fields() > 0 || current->place > 0 ? Name(*current) : "a record";
      if (e.kind() == ErrorKind::kKeyViolation) {
        Fail(ErrorKind::kKeyViolation, "", name + ": its new key is taken; nothing was changed");
      }
      throw EngineError(e.kind(), name + ": " + e.what() + "; nothing was changed");
    } catch (...) {
      t().Discard();
      throw;
    }
    t().Close();
  }

  // By key: the records whose key changes leave first and come back with
  // their new keys last, so that keys passed from one record to another
  // (Id = Id + 1) do not collide on the way.
  //
  // Removals and changes in place go through the records in the file's
  // order, a block at a time, whatever order the plan found them in: a
  // change of many records then reads and changes each block once, where
  // the index's order would go to and fro over the file.
  void ApplyKeyed(std::vector<Target>* targets, bool remove, Target** current) {
    std::vector<Target*> by_place;
    by_place.reserve(targets->size());
    for (Target& tg : *targets) by_place.push_back(&tg);
    std::sort(by_place.begin(), by_place.end(), [](const Target* a, const Target* b) {
      return a->id.block != b->id.block ? a->id.block < b->id.block : a->id.slot < b->id.slot;
    });
    for (Target* tg : by_place) {
      if (!remove && !tg->key_changed) continue;
      *current = tg;
      RecordId id = t().FindByKey(tg->key, tg->id.block, tg->id.slot);
      if (!id.valid()) Fail(ErrorKind::kCorrupt, "", "the record is no longer found by its key");
      t().Delete(id);
    }
    if (remove) return;
    for (Target* tg : by_place) {
      if (tg->key_changed) continue;
      *current = tg;
      RecordId id = t().FindByKey(tg->key, tg->id.block, tg->id.slot);
      if (!id.valid()) Fail(ErrorKind::kCorrupt, "", "the record is no longer found by its key");
      t().Update(id, tg->new_values);
    }
    for (Target& tg : *targets) {
      if (!tg.key_changed) continue;
      *current = &tg;
      t().Append(tg.new_values);
    }
    *current = nullptr;
  }

  // Without a key: one walk in the table's order, the targets known by
  // their places in it.
  void ApplyUnkeyed(std::vector<Target>* targets, bool remove, Target** current) {
    std::unordered_map<uint64_t, size_t> by_id;
    for (size_t k = 0; k < targets->size(); ++k) {
      const RecordId id = (*targets)[k].id;
      by_id[(uint64_t{id.block} << 32) | static_cast<uint32_t>(id.slot)] = k;
    }
    std::vector<std::pair<uint64_t, size_t>> places;  // place in the walk, target
    uint64_t place = 0;
    for (RecordId id = t().First(); id.valid(); id = t().Next(id), ++place) {
      auto it = by_id.find((uint64_t{id.block} << 32) | static_cast<uint32_t>(id.slot));
      if (it != by_id.end()) places.emplace_back(place, it->second);
    }
    size_t next = 0;
    place = 0;
    for (RecordId id = t().First(); id.valid() && next < places.size(); ++place) {
      if (places[next].first != place) {
        id = t().Next(id);
        continue;
      }
      Target& tg = (*targets)[places[next++].second];
      tg.place = place + 1;
      *current = &tg;
      if (remove) {
        id = t().Delete(id);
      } else {
        id = t().Next(t().Update(id, tg.new_values));
      }
    }
    *current = nullptr;
  }

  const QueryContext& c_;
  std::vector<BoundTable> tables_;
  std::unique_ptr<TextOrder> texts_;
};

}  // namespace

void RunSelect(const Select& s, const QueryContext& c) {
  SelectRun(s, c).Run();
}

uint64_t RunUpdate(const Update& s, const QueryContext& c) {
  return ChangeRun(s.table, c).Update(s);
}

uint64_t RunDelete(const Delete& s, const QueryContext& c) {
  return ChangeRun(s.table, c).Delete(s);
}

}  // namespace pdx::sql
