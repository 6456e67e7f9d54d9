// Runs statements of the local SQL on the tables of one directory.
#pragma once

#include <string>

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

// The field a column of CREATE TABLE or ALTER TABLE ... ADD declared as
// `column_type` ("CHAR(40)", "INTEGER", ...) would get, named `name`.
// Raises EngineError as ExecuteSql would for that column.
FieldDef ColumnField(const std::string& name, const std::string& column_type);

}  // namespace pdx
