// Runs statements of the local SQL on the tables of one directory.
#pragma once

#include <string>

#include "platform/engine/env.h"
#include "platform/engine/field.h"

namespace pdx {

// Parses and runs one statement (CREATE TABLE, ALTER TABLE, DROP TABLE,
// CREATE INDEX, DROP INDEX, INSERT) on the tables of `dir`.  Every failure
// is an EngineError whose message names the statement's position or the
// object concerned.
void ExecuteSql(const std::string& dir, const std::string& statement, Env* env = Env::Default());

// The field a column of CREATE TABLE or ALTER TABLE ... ADD declared as
// `column_type` ("CHAR(40)", "INTEGER", ...) would get, named `name`.
// Raises EngineError as ExecuteSql would for that column.
FieldDef ColumnField(const std::string& name, const std::string& column_type);

}  // namespace pdx
