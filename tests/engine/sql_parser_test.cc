// The SQL front end: how a statement splits into tokens, the tree each
// statement gives, and the exact message of each kind of mistake.
#include "platform/engine/internal/sql/sql_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/internal/sql/sql_tokenizer.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"

namespace pdx::sql {
namespace {

using text::A;

// ---- A compact text of tokens and trees, so that one table row holds a whole case.

std::string Show(const std::vector<Token>& tokens) {
  // The index is the numeric value of the token's kind, so these labels must stay in the same
  // order as the enumerators. A kind added in the middle without a label here would shift the
  // names after it, and one added at the end would read past the array.
  static const char* const kKinds[] = {"word",  "name",  "str", "num",
                                       "punct", "other", "end", "param"};
  std::string out;
  for (const Token& t : tokens) {
    // The blank goes before each token but the first. After one token the text holds at least a
    // label and a colon, so an empty string here can only mean the first token.
    if (!out.empty()) out += " ";
    // The label is printed even when the token has no text, which keeps the end marker and empty
    // quoted tokens visible: '' gives "str:" and the end gives "end:".
    out += std::string(kKinds[static_cast<int>(t.kind)]) + ":" + t.text;
  }
  return out;
}

// Names in brackets, so that an empty name or a stray blank shows.
std::string Br(const std::string& name) {
  return "[" + name + "]";
}

// The table part appears only when the reference was qualified, so Title gives [Title] and
// books.Title gives [books].[Title]. The two spellings stay apart in the expected trees.
std::string Show(const ColumnRef& c) {
  return c.table.empty() ? Br(c.name) : Br(c.table) + "." + Br(c.name);
}

// Type/size, and /precision for BCD.
std::string Show(const ColumnType& t) {
  // For BCD the size field holds the scale, so NUMERIC(10,2) has size 2 and precision 10 and its
  // text ends in "/2/10", the reverse of the order in SQL.
  std::string s = std::string(FieldTypeName(t.type)) + "/" + std::to_string(t.size);
  if (t.type == FieldType::kBcd) s += "/" + std::to_string(t.precision);
  return s;
}

std::string Show(const ColumnDef& d) {
  return Show(d.column) + " " + Show(d.type);
}

// The kind is spelled out so that values with the same text differ: 12 gives "int 12" while '12'
// gives "str [12]". A sign is already part of the text, as in "int -3".
std::string Show(const Literal& l) {
  switch (l.kind) {
    case Literal::Kind::kNull: return "null";
    case Literal::Kind::kInteger: return "int " + l.text;
    case Literal::Kind::kDecimal: return "dec " + l.text;
    // Only strings get brackets, because only they can be empty or have blanks at the ends. The
    // literal '' shows as "str []".
    case Literal::Kind::kString: return "str " + Br(l.text);
    case Literal::Kind::kBoolean: return "bool " + l.text;
  }
  return "?";
}

std::string Show(const AlterItem& item) {
  // get_if gives null when the item holds another alternative, so this tests and reads in one
  // step. What is left must be a DropColumn, since std::get throws std::bad_variant_access for
  // anything else.
  if (auto* add = std::get_if<AddColumn>(&item)) return "add " + Show(add->column);
  return "drop " + Show(std::get<DropColumn>(item).column);
}

// These must be declared before List. The template finds Show by ordinary lookup from the place
// where it is defined, and argument-dependent lookup does not see into the unnamed namespace, so
// an overload that first appears further down would not be found for these types.
std::string Show(const Expr& e);
std::string Show(const SelectItem& item);
std::string Show(const OrderItem& item);

// Works for any element type that has a Show overload declared above. An empty vector gives "()",
// so callers that want nothing printed for an absent list test for empty first.
template <typename T>
std::string List(const std::vector<T>& items) {
  std::string out;
  for (const T& item : items) out += (out.empty() ? "" : ", ") + Show(item);
  return "(" + out + ")";
}

// Puts parentheses around each operator and predicate, so the text shows how the parser grouped
// them and not just their order. With a + b * -c the result is ([a] + ([b] * (- [c]))). It
// recurses through the arguments, so its stack use grows with the depth of the tree.
std::string Show(const Expr& e) {
  // Joins the arguments from the given index on. IN and BETWEEN keep the tested value in args[0]
  // and start at 1, while a function call has only real arguments and starts at 0.
  auto args = [&](size_t from, const char* sep) {
    std::string out;
    for (size_t k = from; k < e.args.size(); ++k) out += (k > from ? sep : "") + Show(e.args[k]);
    return out;
  };
  // Used by IS NULL, LIKE, IN and BETWEEN, whose NOT belongs to the predicate itself. A NOT in
  // front of a whole condition is a unary node instead, so "a NOT IN (2)" gives ([a] not in int
  // 2), but "NOT a = 1" gives (NOT ([a] = int 1)).
  const std::string no = e.negated ? "not " : "";
  switch (e.kind) {
    case Expr::Kind::kLiteral: return Show(e.literal);
    case Expr::Kind::kParam: return ":" + e.name;
    case Expr::Kind::kColumn: return Show(e.column);
    // A minus that reaches this case was applied to something other than a plain number: -c gives
    // (- [c]), whereas -1 is expected as the single literal "int -1".
    case Expr::Kind::kUnary: return "(" + e.op + " " + Show(e.args[0]) + ")";
    case Expr::Kind::kBinary:
      return "(" + Show(e.args[0]) + " " + e.op + " " + Show(e.args[1]) + ")";
    case Expr::Kind::kIsNull: return "(" + Show(e.args[0]) + " is " + no + "null)";
    case Expr::Kind::kLike:
      return "(" + Show(e.args[0]) + " " + no + "like " + Show(e.args[1]) + ")";
    // The list gets no parentheses of its own: e IN (1, 'x', NULL) gives ([e] in int 1, str [x],
    // null).
    case Expr::Kind::kIn: return "(" + Show(e.args[0]) + " " + no + "in " + args(1, ", ") + ")";
    case Expr::Kind::kBetween:
      return "(" + Show(e.args[0]) + " " + no + "between " + args(1, " and ") + ")";
    case Expr::Kind::kFunction:
      // The star is tested first, so the argument list is not printed for COUNT(*). The name is
      // printed as the tree holds it, and the expected trees have it in capitals even for "count"
      // or "Count".
      return e.name + "(" + (e.distinct ? "distinct " : "") + (e.star ? "*" : args(0, ", ")) + ")";
  }
  return "?";
}

std::string Show(const SelectItem& item) {
  // A star item returns before the expression and alias are looked at. A bare star gives "*", and
  // t.* gives "[t].*".
  if (item.star) return item.star_table.empty() ? "*" : Br(item.star_table) + ".*";
  return Show(item.expr) + (item.alias.empty() ? "" : " as " + Br(item.alias));
}

std::string Show(const OrderItem& item) {
  // Only descending order leaves a mark, so ASC and no word at all give the same text.
  return Show(item.expr) + (item.descending ? " desc" : "");
}

std::string Show(const TableRef& t) {
  return Br(t.table) + (t.alias.empty() ? "" : " " + Br(t.alias));
}

// Visitor for the statement variant. std::visit needs a call that accepts each alternative, so a
// new kind of statement stops this file from compiling until it has an operator() here.
struct StatementShower {
  std::string operator()(const Select& s) const {
    // The first piece is wrapped in std::string because two character pointers cannot be added.
    // Optional clauses are printed only when their flag is set or their list is not empty, so a
    // clause the parser invents or loses changes the text.
    std::string out = std::string(s.explain ? "explain " : "") + "select " +
                      (s.distinct ? "distinct " : "") + List(s.items) + " from " + Show(s.from);
    for (const Join& j : s.joins) {
      // INNER JOIN and plain JOIN both give " join", and only a left join is marked. LEFT OUTER
      // JOIN therefore reads " left join".
      out += std::string(j.left ? " left" : "") + " join " + Show(j.table) + " on " + Show(j.on);
    }
    if (s.has_where) out += " where " + Show(s.where);
    if (!s.group_by.empty()) out += " group " + List(s.group_by);
    if (s.has_having) out += " having " + Show(s.having);
    if (!s.order_by.empty()) out += " order " + List(s.order_by);
    if (s.has_limit) out += " limit " + Show(s.limit);
    if (s.has_offset) out += " offset " + Show(s.offset);
    return out;
  }
  std::string operator()(const Update& s) const {
    std::string set;
    // Assignments keep the order they have in the tree, each with its full value expression, for
    // example [qty] = ([qty] + int 1).
    for (const Assignment& a : s.set) {
      set += (set.empty() ? "" : ", ") + Show(a.column) + " = " + Show(a.value);
    }
    // With no WHERE the text ends after the assignments. That is how the row "update every record"
    // proves that no condition was made up.
    return "update " + Br(s.table) + " set " + set + (s.has_where ? " where " + Show(s.where) : "");
  }
  std::string operator()(const Delete& s) const {
    return "delete " + Br(s.table) + (s.has_where ? " where " + Show(s.where) : "");
  }
  std::string operator()(const CreateTable& s) const {
    // The key is a list of its own after the columns, and its names keep any qualifier: PRIMARY
    // KEY (Id, books.Title) ends in " key ([Id], [books].[Title])".
    std::string key = s.primary_key.empty() ? "" : " key " + List(s.primary_key);
    return "create table " + Br(s.table) + " " + List(s.columns) + key;
  }
  std::string operator()(const AlterTable& s) const {
    return "alter table " + Br(s.table) + " " + List(s.items);
  }
  std::string operator()(const DropTable& s) const { return "drop table " + Br(s.table); }
  std::string operator()(const CreateIndex& s) const {
    // Ascending order is not printed, so ASC, ASCENDING and no word at all share one text. The
    // unique mark comes before the descending one, as in the SQL.
    return std::string("create ") + (s.unique ? "unique " : "") +
           (s.descending ? "descending " : "") + "index " + Br(s.name) + " on " + Br(s.table) +
           " " + List(s.columns);
  }
  std::string operator()(const DropIndex& s) const {
    return "drop index " + Br(s.table) + "." + Br(s.name);
  }
  std::string operator()(const Insert& s) const {
    // An INSERT without a column list leaves this part out and does not print "()".
    std::string columns = s.columns.empty() ? "" : " " + List(s.columns);
    return "insert into " + Br(s.table) + columns + " values " + List(s.values);
  }
};

std::string Show(const Statement& s) {
  return std::visit(StatementShower(), s);
}

// ---- The tokenizer.

TEST(SqlTokenizerTest, SplitsTokens) {
  // The text is also the trace label, so a failing row is known by its input.
  struct Case {
    std::string text;
    std::string tokens;
  };
  // The less obvious rows: a number takes a point only with digits on both sides, so "7. .5" gives
  // 7, two points and 5. Signs are tokens of their own. A lone ! or | is "other", though != and ||
  // are single tokens. A colon starts a parameter only when a letter or underscore follows
  // directly, so ":1" gives "other::" and "num:1". Keywords are plain words here, in the case they
  // were written.
  const Case cases[] = {
      {"", "end:"},
      {" \r\n\t", "end:"},
      {"Create TABLE x_1", "word:Create word:TABLE word:x_1 end:"},
      {A("Книги _ё1"), A("word:Книги word:_ё1 end:")},
      {"\"SERIES.DB\".\"ID\"", "name:SERIES.DB punct:. name:ID end:"},
      {"\"a\"\"b\"\"\" \"\"", "name:a\"b\" name: end:"},
      {A("\"Год издания\""), A("name:Год издания end:")},
      {"'it''s' '' 'a\r\nb'", "str:it's str: str:a\r\nb end:"},
      {"'\"' \"'\"", "str:\" name:' end:"},
      {"12 3.50 7. .5", "num:12 num:3.50 num:7 punct:. punct:. num:5 end:"},
      {"-5 +1.0", "punct:- num:5 punct:+ num:1.0 end:"},
      {"12abc a12", "num:12 word:abc word:a12 end:"},
      {"(),.;*", "punct:( punct:) punct:, punct:. punct:; punct:* end:"},
      {"a=b", "word:a punct:= word:b end:"},
      {"<=>=<>!=||<>!|%/",
       "punct:<= punct:>= punct:<> punct:!= punct:|| punct:<> other:! "
       "other:| punct:% punct:/ end:"},
      {":id :_x1 : a :1", "param:id param:_x1 other:: word:a other:: num:1 end:"},
      {"CHAR(60)\r\n,\r\n", "word:CHAR punct:( num:60 punct:) punct:, end:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One string comparison covers the kind, text, number and order of the tokens, and the end
    // token that closes the list.
    EXPECT_EQ(Show(Tokenize(c.text)), c.tokens);
  }
}

// ---- Statements that parse.

// The statements the catalogue tool sends, byte for byte.
const char kCatalogueCreate[] =
    "Create Table \"SERIES.DB\" (\r\n"
    "\"SERIES.DB\".\"ID\" AutoInc\r\n"
    ", \r\n"
    "\"SERIES.DB\".\"Title\" CHAR(60)\r\n"
    ", \r\n"
    "\"SERIES.DB\".\"Volumes\" SmallInt\r\n"
    ", \r\n"
    "\"SERIES.DB\".\"Notes\" Blob(0,0)\r\n"
    ")\r\n";
// Title is dropped and added again in one statement, so the items must stay in the order written:
// drop, add, add. The line breaks fall between a keyword and its name as well as around the
// commas.
const char kCatalogueAlter[] =
    "Alter Table \"SERIES.DB\" \r\n"
    " Drop \"SERIES.DB\".\"Title\", \r\n"
    " ADD \r\n"
    "\"SERIES.DB\".\"Title\" CHAR(60)\r\n"
    ",\r\n"
    " ADD \r\n"
    "\"SERIES.DB\".\"Volumes\" SmallInt\r\n";

TEST(SqlParserTest, ValidStatements) {
  struct Case {
    const char* name;
    std::string text;
    std::string tree;
  };
  // A blob's size is its leader size plus 10, so Blob(0,0) shows as Memo/10. "Primary INT" makes a
  // column while "primary KEY (" starts the key, so the first word alone does not decide between
  // them. Names keep the case they were written in, as the ID and Id rows show.
  const Case cases[] = {
      {"catalogue create", kCatalogueCreate,
       "create table [SERIES.DB] ([SERIES.DB].[ID] AutoInc/4, [SERIES.DB].[Title] Alpha/60, "
       "[SERIES.DB].[Volumes] Short/2, [SERIES.DB].[Notes] Memo/10)"},
      {"catalogue alter", kCatalogueAlter,
       "alter table [SERIES.DB] (drop [SERIES.DB].[Title], add [SERIES.DB].[Title] Alpha/60, "
       "add [SERIES.DB].[Volumes] Short/2)"},
      {"catalogue types",
       "Create Table \"BOOKS.DB\" (\r\n\"BOOKS.DB\".\"N\" Integer\r\n, \r\n\"BOOKS.DB\".\"F\" "
       "Boolean\r\n, \r\n\"BOOKS.DB\".\"D\" Date\r\n, \r\n\"BOOKS.DB\".\"T\" Time\r\n, \r\n"
       "\"BOOKS.DB\".\"P\" Blob(0,5)\r\n)\r\n",
       "create table [BOOKS.DB] ([BOOKS.DB].[N] Long/4, [BOOKS.DB].[F] Logical/1, "
       "[BOOKS.DB].[D] Date/4, [BOOKS.DB].[T] Time/4, [BOOKS.DB].[P] Graphic/10)"},
      {"primary key, odd case",
       "cReAtE tAbLe books (Id INTEGER, Title varchar(40), "
       "primary KEY (Id, books.Title));",
       "create table [books] ([Id] Long/4, [Title] Alpha/40) key ([Id], [books].[Title])"},
      {"keywords as column names", "CREATE TABLE t (Primary INT, Key INT, Date Date, Table Time)",
       "create table [t] ([Primary] Long/4, [Key] Long/4, [Date] Date/4, [Table] Time/4)"},
      {"doubled quotes", "CREATE TABLE \"My \"\"Books\"\"\" (\"It\"\"s\" CHAR(5))",
       "create table [My \"Books\"] ([It\"s] Alpha/5)"},
      {"cyrillic names", A("CREATE TABLE Книги (Название CHAR(10), \"Год издания\" INT)"),
       A("create table [Книги] ([Название] Alpha/10, [Год издания] Long/4)")},
      {"drop table", "drop table \"SERIES.DB\"", "drop table [SERIES.DB]"},
      {"semicolon and blanks", " \r\nDROP TABLE books ;  \r\n", "drop table [books]"},
      {"alter with COLUMN", "ALTER TABLE t ADD COLUMN a INT, DROP COLUMN b, drop c, add d DATE",
       "alter table [t] (add [a] Long/4, drop [b], drop [c], add [d] Date/4)"},
      {"index", "CREATE INDEX byTitle ON books (Title)",
       "create index [byTitle] on [books] ([Title])"},
      {"unique descending index",
       "Create Unique Desc Index \"By Name\" ON \"SERIES.DB\" "
       "(\"SERIES.DB\".\"Title\", Volumes)",
       "create unique descending index [By Name] on [SERIES.DB] ([SERIES.DB].[Title], "
       "[Volumes])"},
      {"DESCENDING", "CREATE DESCENDING INDEX i ON t (a)",
       "create descending index [i] on [t] ([a])"},
      {"ASC", "create unique asc index i on t (a)", "create unique index [i] on [t] ([a])"},
      {"ASCENDING", "CREATE ASCENDING INDEX i ON t (a)", "create index [i] on [t] ([a])"},
      {"drop index", "DROP INDEX books.byTitle", "drop index [books].[byTitle]"},
      {"drop quoted index", "Drop Index \"SERIES.DB\".\"By Title\"",
       "drop index [SERIES.DB].[By Title]"},
      {"insert literals",
       "INSERT INTO books VALUES (NULL, 12, -3, + 4, 1.50, -0.5, 'it''s', '', TRUE, false)",
       "insert into [books] values (null, int 12, int -3, int 4, dec 1.50, dec -0.5, "
       "str [it's], str [], bool true, bool false)"},
      {"insert columns",
       A("insert into \"SERIES.DB\" (\"ID\", \"SERIES.DB\".\"Title\") values (1, 'Война');"),
       A("insert into [SERIES.DB] ([ID], [SERIES.DB].[Title]) values (int 1, str [Война])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A statement that is wrongly refused raises EngineError. Catching it inside the loop fails
    // just that row, with the parser's message, and lets the later rows run.
    try {
      EXPECT_EQ(Show(ParseStatement(c.text)), c.tree);
    } catch (const EngineError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(SqlParserTest, Queries) {
  struct Case {
    const char* name;
    std::string text;
    std::string tree;
  };
  // Unlike the tokenizer, the tree holds != as <>, and a chain of AND groups from the left. In
  // "not a = 1 or b < 2 and c >= 3" the NOT takes only a = 1, then AND binds before OR. ORDER BY 2
  // stays the literal "int 2" and is not turned into a column.
  const Case cases[] = {
      {"star", "SELECT * FROM books", "select (*) from [books]"},
      {"precedence", "select a + b * -c, a || b from t where not a = 1 or b < 2 and c >= 3",
       "select (([a] + ([b] * (- [c]))), ([a] || [b])) from [t] where ((NOT ([a] = int 1)) OR "
       "(([b] < int 2) AND ([c] >= int 3)))"},
      {"negative literal and parentheses", "SELECT -1, -(a - 2) % 3 FROM t",
       "select (int -1, ((- ([a] - int 2)) % int 3)) from [t]"},
      {"predicates",
       "SELECT x FROM t WHERE a IS NULL AND b IS NOT NULL AND c LIKE 'a%' AND d NOT LIKE :p "
       "AND e IN (1, 'x', NULL) AND f NOT IN (2) AND g BETWEEN 1 AND 2 AND h NOT BETWEEN a AND b",
       "select ([x]) from [t] where (((((((([a] is null) AND ([b] is not null)) AND ([c] like str "
       "[a%])) AND ([d] not like :p)) AND ([e] in int 1, str [x], null)) AND ([f] not in int 2)) "
       "AND ([g] between int 1 and int 2)) AND ([h] not between [a] and [b]))"},
      {"!= is <>", "SELECT a FROM t WHERE a != 1", "select ([a]) from [t] where ([a] <> int 1)"},
      {"aliases", "SELECT a AS x, b y, c \"z z\", t.* FROM books AS t",
       "select ([a] as [x], [b] as [y], [c] as [z z], [t].*) from [books] [t]"},
      {"functions", "SELECT count(*), Count(DISTINCT a), sum(a + 1), coalesce(a, b, 0) FROM t",
       "select (COUNT(*), COUNT(distinct [a]), SUM(([a] + int 1)), COALESCE([a], [b], int 0)) "
       "from [t]"},
      {"everything",
       "EXPLAIN SELECT DISTINCT b.id, a.name FROM books b LEFT OUTER JOIN authors a "
       "ON b.author = a.id WHERE b.id > :low GROUP BY b.id, a.name HAVING COUNT(*) > 1 "
       "ORDER BY 2 DESC, b.id ASC LIMIT 10 OFFSET 20;",
       "explain select distinct ([b].[id], [a].[name]) from [books] [b] left join [authors] [a] "
       "on ([b].[author] = [a].[id]) where ([b].[id] > :low) group ([b].[id], [a].[name]) having "
       "(COUNT(*) > int 1) order (int 2 desc, [b].[id]) limit int 10 offset int 20"},
      {"inner join", "SELECT * FROM a INNER JOIN b ON a.x = b.y",
       "select (*) from [a] join [b] on ([a].[x] = [b].[y])"},
      {"keywords as names where they cannot be keywords", "SELECT Date, \"From\" FROM \"Order\"",
       "select ([Date], [From]) from [Order]"},
      {"update", "UPDATE books SET qty = qty + 1, title = :t WHERE id = 3",
       "update [books] set [qty] = ([qty] + int 1), [title] = :t where ([id] = int 3)"},
      {"update every record", "update t set a = null", "update [t] set [a] = null"},
      {"delete", "DELETE FROM books WHERE id BETWEEN 1 AND 9",
       "delete [books] where ([id] between int 1 and int 9)"},
      {"delete every record", "delete from t;", "delete [t]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(Show(ParseStatement(c.text)), c.tree);
    } catch (const EngineError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(SqlParserTest, ColumnTypes) {
  struct Case {
    // Pasted as written into a CREATE TABLE statement, so a row can also try letter case and
    // blanks inside the parentheses, as "BYTES( 16 )" does.
    const char* type;
    FieldType field_type;
    // What it holds depends on the type: the declared length for CHAR, VARCHAR and BYTES, the
    // scale for NUMERIC and DECIMAL, the leader plus 10 for BLOB, and a fixed value for the rest.
    int size;
    // Only BCD columns set it; the other rows expect 0.
    int precision;
  };
  // BLOB(20,3) is expected as size 20 + 10 = 30 with subtype 3 giving kFmtMemo; subtypes 0 and 1
  // both give kMemo. BLOB(007,02) checks that leading zeros are accepted: 7 + 10 = 17. Several
  // rows sit on a limit: 1 and 255 for lengths, 32 for precision and scale, 240 for the leader.
  const Case cases[] = {
      {"CHAR(60)", FieldType::kAlpha, 60, 0},
      {"char(1)", FieldType::kAlpha, 1, 0},
      {"VARCHAR(255)", FieldType::kAlpha, 255, 0},
      {"SmallInt", FieldType::kShort, 2, 0},
      {"INTEGER", FieldType::kLong, 4, 0},
      {"int", FieldType::kLong, 4, 0},
      {"BOOLEAN", FieldType::kLogical, 1, 0},
      {"DATE", FieldType::kDate, 4, 0},
      {"TIME", FieldType::kTime, 4, 0},
      {"TimeStamp", FieldType::kTimestamp, 8, 0},
      {"FLOAT", FieldType::kNumber, 8, 0},
      {"MONEY", FieldType::kMoney, 8, 0},
      {"NUMERIC(10,2)", FieldType::kBcd, 2, 10},
      {"decimal(32, 32)", FieldType::kBcd, 32, 32},
      {"NUMERIC(1,0)", FieldType::kBcd, 0, 1},
      {"AutoInc", FieldType::kAutoInc, 4, 0},
      {"BYTES( 16 )", FieldType::kBytes, 16, 0},
      {"BYTES(255)", FieldType::kBytes, 255, 0},
      {"Blob(0,0)", FieldType::kMemo, 10, 0},
      {"BLOB(0,1)", FieldType::kMemo, 10, 0},
      {"BLOB(1,2)", FieldType::kBinary, 11, 0},
      {"blob(20,3)", FieldType::kFmtMemo, 30, 0},
      {"BLOB(0,4)", FieldType::kOle, 10, 0},
      {"Blob(0,5)", FieldType::kGraphic, 10, 0},
      {"BLOB(240,0)", FieldType::kMemo, 250, 0},
      {"BLOB(007,02)", FieldType::kBinary, 17, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    try {
      // The statement needs a name because the next line keeps a reference into it; taken from a
      // temporary, that reference would dangle.
      Statement s = ParseStatement(std::string("CREATE TABLE t (c ") + c.type + ")");
      const std::vector<ColumnDef>& columns = std::get<CreateTable>(s).columns;
      // ASSERT and not EXPECT, because the lines below read columns[0]. A failure here leaves the
      // whole test, so the remaining rows do not run.
      ASSERT_EQ(columns.size(), 1u);
      EXPECT_EQ(columns[0].type.type, c.field_type);
      EXPECT_EQ(columns[0].type.size, c.size);
      EXPECT_EQ(columns[0].type.precision, c.precision);
    } catch (const EngineError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// ---- Statements that do not.

TEST(SqlParserTest, InvalidStatements) {
  struct Case {
    std::string text;
    // "near" quotes the token as written, with its own quotes, so 'a' appears as "'a'". When the
    // text runs out there is no token to name, and the message speaks of the end of the statement.
    // An error inside a column type also gives the table, the column and the type text, with the
    // syntax error in parentheses.
    std::string message;
  };
  // One closing semicolon is allowed, a second is an error. Duplicate columns are found without
  // regard to case or qualifier, Cyrillic included, and the message has the later spelling. The
  // subtype 4294967298 is 2^32 + 2: cut to 32 bits it would become 2, a valid subtype, so the row
  // proves that large numbers are refused and not wrapped. The twenty-digit CHAR size does the
  // same beyond 64 bits.
  const Case cases[] = {
      // Nothing to run.
      {"", "empty statement"},
      {" \r\n\t", "empty statement"},
      {" ; ", "empty statement"},
      {";;", "near \";\": syntax error"},
      // Tokens that fit no rule, named as written.
      {"SELECT FROM t", "near \"FROM\": syntax error"},
      {"SELECT a FROM t WHERE", "syntax error at end of statement"},
      {"SELECT a b c FROM t", "near \"c\": syntax error"},
      {"SELECT a FROM t LEFT b", "near \"b\": syntax error"},
      {"SELECT a FROM t JOIN u ON x = y JOIN v ON x = z", "only one JOIN is supported"},
      {"SELECT a FROM t WHERE a = = 1", "near \"=\": syntax error"},
      {"SELECT a FROM t WHERE a < 1 < 2", "near \"<\": syntax error"},
      {"SELECT a FROM t WHERE a IN ()", "near \")\": syntax error"},
      {"SELECT a FROM t WHERE a IS 1", "near \"1\": syntax error"},
      {"SELECT a FROM t WHERE a BETWEEN 1", "syntax error at end of statement"},
      {"SELECT nope(a) FROM t", "no such function: nope"},
      {"SELECT SUM(a, b) FROM t", "wrong number of arguments to function SUM()"},
      {"SELECT COALESCE(a) FROM t", "wrong number of arguments to function COALESCE()"},
      {"SELECT LOWER(DISTINCT a) FROM t", "DISTINCT only goes with an aggregate function"},
      {"SELECT a FROM t WHERE a = :", "near \":\": syntax error"},
      {"SELECT " + std::string(5000, '(') + "1" + std::string(5000, ')') + " FROM t",
       "expression nested too deeply"},
      {"SELECT a FROM t WHERE " + std::string(5000, '-') + "1", "expression nested too deeply"},
      {"SELECT a FROM t WHERE " +
           [] {
             // Built in a loop because the repeating constructor of std::string, used for the
             // parentheses and minus signs above, repeats a single character only.
             std::string s;
             // Each NOT takes the next one as its operand, so the 5000 of them nest 5000 levels
             // without one parenthesis. The depth limit has to count prefix operators too.
             for (int k = 0; k < 5000; ++k) s += "NOT ";
             return s;
           }() +
           "a",
       "expression nested too deeply"},
      {"SELECT a FROM t WHERE " +
           [] {
             // This first comparison has no OR before it, which is why the loop starts at 1. The
             // result is 1500 comparisons joined by 1499 ORs.
             std::string s = "a = 0";
             // The terms stand side by side and not inside each other, so this meets a different
             // limit and message from the nested rows. A chain still deepens the tree, since each
             // operator takes all before it as its left side.
             for (int k = 1; k < 1500; ++k) s += " OR a = " + std::to_string(k);
             return s;
           }(),
       "expression too long"},
      {"UPDATE t SET WHERE a = 1", "near \"WHERE\": syntax error"},
      {"UPDATE t SET a.b.c = 1", "near \".\": syntax error"},
      {"DELETE t", "near \"t\": syntax error"},
      {"DROP VIEW v", "near \"VIEW\": syntax error"},
      {"DROP TABLE a; DROP TABLE b", "near \"DROP\": syntax error"},
      {"DROP TABLE a;;", "near \";\": syntax error"},
      {"DROP TABLE a b", "near \"b\": syntax error"},
      {"DROP TABLE 'a'", "near \"'a'\": syntax error"},
      {"CREATE TABLE t (a INT) \"x\"\"y\"", "near \"\"x\"\"y\"\": syntax error"},
      {"CREATE TABLE t (a INT) ~", "near \"~\": syntax error"},
      {A("CREATE ТАБЛИЦА t"), A("near \"ТАБЛИЦА\": syntax error")},
      // The text stops short.
      {"CREATE", "syntax error at end of statement"},
      {"CREATE TABLE", "syntax error at end of statement"},
      {"CREATE TABLE t (a INT", "syntax error at end of statement"},
      {"CREATE TABLE t (a CHAR(5)\r\n,\r\n", "syntax error at end of statement"},
      {"DROP INDEX byTitle", "syntax error at end of statement"},
      {"ALTER TABLE t", "syntax error at end of statement"},
      {"INSERT INTO t VALUES (1,", "syntax error at end of statement"},
      // CREATE TABLE.
      {"Create Table \"X.DB\" (\r\n)\r\n", "a table needs at least one column"},
      {"CREATE TABLE t (PRIMARY KEY (a))", "a table needs at least one column"},
      {"CREATE TABLE t (a INT,)", "near \")\": syntax error"},
      {"CREATE TABLE t (a)", "t: column \"a\": no type"},
      {"CREATE TABLE t a INT", "near \"a\": syntax error"},
      {"CREATE TABLE t (a INT, PRIMARY KEY (a), b INT)", "near \",\": syntax error"},
      {"CREATE TABLE t (a INT, PRIMARY KEY ())", "near \")\": syntax error"},
      {"CREATE TABLE t (a INT, A CHAR(5))", "duplicate column \"A\""},
      {"CREATE TABLE t (\"T\".\"Name\" INT, name INT)", "duplicate column \"name\""},
      {A("CREATE TABLE t (книга INT, КНИГА INT)"), A("duplicate column \"КНИГА\"")},
      // Column types: the table, the column and the type as written.
      {"CREATE TABLE t (a TEXT)", "t: column \"a\": unknown type \"TEXT\""},
      {"CREATE TABLE t (a Varchar2(5))", "t: column \"a\": unknown type \"Varchar2(5)\""},
      {"CREATE TABLE t (a \"CHAR\"(5))",
       "t: column \"a\": bad type \"\"CHAR\"(5)\" (near \"\"CHAR\"\": syntax error)"},
      {"CREATE TABLE t (a 5)", "t: column \"a\": bad type \"5\" (near \"5\": syntax error)"},
      {"CREATE TABLE t (a CHAR, b INT)",
       "t: column \"a\": bad type \"CHAR\" (near \",\": syntax error)"},
      {"CREATE TABLE t (a CHAR(1.5))",
       "t: column \"a\": bad type \"CHAR(1.5)\" (near \"1.5\": syntax error)"},
      {"CREATE TABLE t (a CHAR(-1))",
       "t: column \"a\": bad type \"CHAR(-1)\" (near \"-\": syntax error)"},
      {"CREATE TABLE t (a INTEGER(4))",
       "t: column \"a\": bad type \"INTEGER(4)\" (near \"(\": syntax error)"},
      {"CREATE TABLE t (a INTEGER-)",
       "t: column \"a\": bad type \"INTEGER-\" (near \"-\": syntax error)"},
      {"CREATE TABLE t (a NUMERIC(5))",
       "t: column \"a\": bad type \"NUMERIC(5)\" (near \")\": syntax error)"},
      {"CREATE TABLE t (a BLOB(0))",
       "t: column \"a\": bad type \"BLOB(0)\" (near \")\": syntax error)"},
      {"CREATE TABLE t (a CHAR(4O))",
       "t: column \"a\": bad type \"CHAR(4O)\" (near \"O\": syntax error)"},
      {"CREATE TABLE t (a CHAR(4 5))",
       "t: column \"a\": bad type \"CHAR(4 5)\" (near \"5\": syntax error)"},
      {"CREATE TABLE t (a CHAR(5), b CHAR(5",
       "t: column \"b\": bad type \"CHAR(5\" (syntax error at end of statement)"},
      // A ruler line read as a field, in a statement made from a description.
      {"Create Table \"T.DB\" (\r\n\"T.DB\".\"---\" ----------\r\n)\r\n",
       "T.DB: column \"---\": bad type \"----------\" (near \"-\": syntax error)"},
      {"Alter Table \"T.DB\" \r\n ADD \r\n\"T.DB\".\"Name\" Strng\r\n",
       "T.DB: column \"Name\": unknown type \"Strng\""},
      {"CREATE TABLE t (a CHAR(0))", "t: column \"a\": size must be 1 to 255"},
      {"CREATE TABLE t (\"T\".\"Title\" VARCHAR(256))",
       "t: column \"Title\": size must be 1 to 255"},
      {"CREATE TABLE t (a CHAR(99999999999999999999))", "t: column \"a\": size must be 1 to 255"},
      {"CREATE TABLE t (a BYTES(0))", "t: column \"a\": size must be 1 to 255"},
      {"CREATE TABLE t (a BYTES(256))", "t: column \"a\": size must be 1 to 255"},
      {"CREATE TABLE t (a NUMERIC(0,0))", "t: column \"a\": precision must be 1 to 32"},
      {"CREATE TABLE t (a DECIMAL(33,2))", "t: column \"a\": precision must be 1 to 32"},
      {"CREATE TABLE t (a NUMERIC(5,6))", "t: column \"a\": scale must be 0 to 5"},
      {"CREATE TABLE t (a BLOB(241,0))", "t: column \"a\": BLOB leader size must be 0 to 240"},
      {"CREATE TABLE t (a BLOB(0,6))", "t: column \"a\": BLOB subtype must be 0 to 5"},
      {"CREATE TABLE t (a BLOB(0,4294967298))", "t: column \"a\": BLOB subtype must be 0 to 5"},
      // Quotes left open.
      {"CREATE TABLE \"books (a INT)", "unterminated quoted name"},
      {"DROP TABLE \"a\"\"", "unterminated quoted name"},
      {"INSERT INTO t VALUES ('abc)", "unterminated string"},
      {"INSERT INTO t VALUES ('it'')", "unterminated string"},
      // Indexes.
      {"CREATE DESC UNIQUE INDEX i ON t (a)", "near \"UNIQUE\": syntax error"},
      {"CREATE UNIQUE TABLE t (a INT)", "near \"TABLE\": syntax error"},
      {"CREATE INDEX i t (a)", "near \"t\": syntax error"},
      {"CREATE INDEX i ON t ()", "near \")\": syntax error"},
      {"CREATE INDEX i ON t a", "near \"a\": syntax error"},
      {"DROP INDEX books.byTitle.x", "near \".\": syntax error"},
      // ALTER TABLE.
      {"ALTER t ADD a INT", "near \"t\": syntax error"},
      {"ALTER TABLE t ADD a INT DROP b",
       "t: column \"a\": bad type \"INT DROP b\" (near \"DROP\": syntax error)"},
      {"ALTER TABLE t MODIFY a INT", "near \"MODIFY\": syntax error"},
      {"ALTER TABLE t DROP a INT", "near \"INT\": syntax error"},
      {"ALTER TABLE t ADD a", "t: column \"a\": no type"},
      // INSERT.
      {"INSERT t VALUES (1)", "near \"t\": syntax error"},
      {"INSERT INTO t VALUES ()", "near \")\": syntax error"},
      {"INSERT INTO t VALUES (1 2)", "near \"2\": syntax error"},
      {"INSERT INTO t VALUES (-'a')", "near \"'a'\": syntax error"},
      {"INSERT INTO t VALUES (--1)", "near \"-\": syntax error"},
      {"INSERT INTO t VALUES (abc)", "near \"abc\": syntax error"},
      {"INSERT INTO t VALUES (12abc)", "near \"abc\": syntax error"},
      {"INSERT INTO t VALUES (1) x", "near \"x\": syntax error"},
      {"INSERT INTO t (a, b) VALUES (1)", "1 value for 2 columns"},
      {"INSERT INTO t (a) VALUES (1, 2)", "2 values for 1 column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each row expects the kind kInvalid, whether the fault is in the syntax, a size out of range
    // or a count of values that does not match. The call is wrapped in a lambda so that the helper
    // runs the parser, and no try block is needed in this loop.
    EXPECT_TRUE(
        test::RaisesExactly([&] { ParseStatement(c.text); }, ErrorKind::kInvalid, c.message));
  }
}

}  // namespace
}  // namespace pdx::sql
