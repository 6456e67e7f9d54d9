// Runs statements of the local SQL on the tables of one directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/field.h"

namespace pdx {

// The character set of a statement's text.  Either way a table name names
// a file, which the file system keeps in UTF-8, and column names, index
// names and values go to the table in code page 1251.
enum class SqlCharset {
  kCp1251,  // the system's texts (the data-access layer's statements)
  kUtf8,    // a terminal's or a script's (the engine shell)
};

// Parses and runs one statement (CREATE TABLE, ALTER TABLE, DROP TABLE,
// CREATE INDEX, DROP INDEX, INSERT) on the tables of `dir`.  Every failure
// is an EngineError whose message names the statement's position or the
// object concerned.  A table name the file-name rule refuses
// (filename.h) is an error "invalid table name ...".
void ExecuteSql(const std::string& dir, const std::string& statement, Env* env = Env::Default(),
                SqlCharset charset = SqlCharset::kCp1251);

// Where a query's rows go.
class SqlOutput {
 public:
  virtual ~SqlOutput() = default;
  // Before the rows: the names of the columns, and the code page and sort
  // order name (Table::code_page, Table::sort_order_id) of the query's first
  // table, whose text the names and the rows are in.
  virtual void Columns(const std::vector<std::string>& names, int code_page,
                       const std::string& sort_order_id) = 0;
  // One row: each value as FormatValue writes it, `null` telling which are
  // NULL (their text is empty).
  virtual void Row(const std::vector<std::string>& cells, const std::vector<bool>& null) = 0;
};

// Values of a statement's :NAME parameters by NAME, in the statement's
// character set.  A value is text, taken as the type it meets: compared
// with or assigned to a DATE column it is read as a date, and so on.  It
// never becomes part of the statement's text.
using SqlParams = std::map<std::string, std::string>;

struct SqlOutcome {
  bool query = false;    // SELECT or EXPLAIN: its rows went to the output
  bool counts = false;   // UPDATE or DELETE: `changed` counts
  uint64_t changed = 0;  // records changed or removed
};

// Parses and runs one statement of any kind: those of ExecuteSql, and
// [EXPLAIN] SELECT, whose rows go to `out`, UPDATE and DELETE, each one
// batch of the table that is all or nothing: a record whose new values
// do not fit, or whose new key is taken, changes nothing, and the message
// names it.
SqlOutcome RunSql(const std::string& dir, const std::string& statement, const SqlParams& params,
                  SqlOutput* out, Env* env = Env::Default(),
                  SqlCharset charset = SqlCharset::kUtf8);

// The field a column of CREATE TABLE or ALTER TABLE ... ADD declared as
// `column_type` ("CHAR(40)", "INTEGER", ...) would get, named `name`.
// Raises EngineError as ExecuteSql would for that column.
FieldDef ColumnField(const std::string& name, const std::string& column_type);

}  // namespace pdx
