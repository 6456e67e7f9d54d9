// The statements of the engine's local SQL, as the parser hands them to the
// executor.  Plain data: the parser checks the syntax and what the statement
// alone can tell (sizes in range, no column twice in CREATE TABLE); whether a
// table, column or index exists is the executor's business.
//
// Every name is kept as written, without its quotes and with a doubled quote
// undone: "SERIES.DB" stays SERIES.DB (the executor resolves the file), books
// stays books.  Texts are code page 1251 bytes like every text of the system.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/engine/field.h"

namespace pdx::sql {

// A column, optionally qualified by its table: "SERIES.DB"."Title" gives
// {"SERIES.DB", "Title"}, Title gives {"", "Title"}.
struct ColumnRef {
  std::string table;  // empty when not written
  std::string name;
};

// A column's type as the table header stores it.
struct ColumnType {
  FieldType type = FieldType::kAlpha;
  // The header's size byte, as FieldDef::size: the width for CHAR and BYTES,
  // leader + 10 for BLOBs, the number of decimals for NUMERIC, the byte count
  // for the others.
  int size = 0;
  // NUMERIC(p,s) only: p, the digits in all (the header has no room for it).
  int precision = 0;
};

struct ColumnDef {
  ColumnRef column;
  ColumnType type;
};

// CREATE TABLE name ( coldef, ... [, PRIMARY KEY ( col, ... )] )
struct CreateTable {
  std::string table;
  std::vector<ColumnDef> columns;      // at least one, no name twice
  std::vector<ColumnRef> primary_key;  // empty when there is none
};

// ALTER TABLE name item, ...: the items apply in the order written.
struct AddColumn {
  ColumnDef column;
};
struct DropColumn {
  ColumnRef column;
};
using AlterItem = std::variant<AddColumn, DropColumn>;

struct AlterTable {
  std::string table;
  std::vector<AlterItem> items;  // at least one
};

// DROP TABLE name
struct DropTable {
  std::string table;
};

// CREATE [UNIQUE] [ASC | DESC] INDEX name ON table ( col, ... )
struct CreateIndex {
  std::string name;
  std::string table;
  std::vector<ColumnRef> columns;  // at least one
  bool unique = false;
  bool descending = false;
};

// DROP INDEX table.name
struct DropIndex {
  std::string table;
  std::string name;
};

// A value of INSERT's VALUES list.  `text` is what the executor converts:
//   kNull     ""
//   kInteger  the digits, with a leading '-' when negative ("-12"; a '+' is dropped)
//   kDecimal  likewise, with one '.' between digits ("3.50", "-0.5")
//   kString   the string without its quotes, '' undone
//   kBoolean  "true" or "false", whatever the case written
struct Literal {
  enum class Kind { kNull, kInteger, kDecimal, kString, kBoolean };
  Kind kind = Kind::kNull;
  std::string text;
};

// INSERT INTO table [( col, ... )] VALUES ( literal, ... )
struct Insert {
  std::string table;
  std::vector<ColumnRef> columns;  // empty: the table's columns in order
  std::vector<Literal> values;     // as many as `columns` when those are given
};

// An expression of SELECT, UPDATE or DELETE.  Which members count depends
// on the kind:
//   kLiteral   literal
//   kParam     name (without its ':')
//   kColumn    column
//   kUnary     op ("-", "NOT"), args[0]
//   kBinary    op ("OR" "AND" "=" "<>" "<" "<=" ">" ">=" "+" "-" "*" "/" "%" "||"), args[0..1]
//   kIsNull    args[0]; negated for IS NOT NULL
//   kLike      args[0] LIKE args[1]; negated for NOT LIKE
//   kIn        args[0] IN (args[1..]); negated for NOT IN
//   kBetween   args[0] BETWEEN args[1] AND args[2]; negated for NOT BETWEEN
//   kFunction  name in capitals (COUNT SUM MIN MAX AVG LOWER UPPER LENGTH
//              ABS COALESCE), args; star for COUNT(*), distinct for
//              COUNT(DISTINCT x) and the like
struct Expr {
  enum class Kind {
    kLiteral,
    kParam,
    kColumn,
    kUnary,
    kBinary,
    kIsNull,
    kLike,
    kIn,
    kBetween,
    kFunction
  };
  Kind kind = Kind::kLiteral;
  Literal literal;
  std::string name;
  ColumnRef column;
  std::string op;
  std::vector<Expr> args;
  bool negated = false;
  bool star = false;
  bool distinct = false;
};

// An item of SELECT's list: `*`, `table.*` or an expression with an
// optional alias.
struct SelectItem {
  bool star = false;
  std::string star_table;  // table.*: the table (or its alias)
  Expr expr;
  std::string alias;  // empty when not given
};

struct OrderItem {
  Expr expr;
  bool descending = false;
};

// A table of FROM, with its alias (empty when not given).
struct TableRef {
  std::string table;
  std::string alias;
};

// [LEFT [OUTER] | INNER] JOIN table [alias] ON expr
struct Join {
  TableRef table;
  bool left = false;
  Expr on;
};

// [EXPLAIN] SELECT [DISTINCT] item, ... FROM table [alias] [join]
//   [WHERE expr] [GROUP BY expr, ... [HAVING expr]] [ORDER BY expr [ASC|DESC], ...]
//   [LIMIT expr [OFFSET expr]]
struct Select {
  bool explain = false;
  bool distinct = false;
  std::vector<SelectItem> items;  // at least one
  TableRef from;
  std::vector<Join> joins;  // at most one
  bool has_where = false;
  Expr where;
  std::vector<Expr> group_by;
  bool has_having = false;
  Expr having;
  std::vector<OrderItem> order_by;
  bool has_limit = false;
  Expr limit;
  bool has_offset = false;
  Expr offset;
};

// UPDATE table SET col = expr, ... [WHERE expr]
struct Assignment {
  ColumnRef column;
  Expr value;
};
struct Update {
  std::string table;
  std::vector<Assignment> set;  // at least one
  bool has_where = false;
  Expr where;
};

// DELETE FROM table [WHERE expr]
struct Delete {
  std::string table;
  bool has_where = false;
  Expr where;
};

using Statement = std::variant<CreateTable, AlterTable, DropTable, CreateIndex, DropIndex, Insert,
                               Select, Update, Delete>;

}  // namespace pdx::sql
