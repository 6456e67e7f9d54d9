// Runs statements of the local SQL on the tables of one directory.
#pragma once

#include <string>

#include "platform/engine/env.h"

namespace pdx {

// Parses and runs one statement (CREATE TABLE, ALTER TABLE, DROP TABLE,
// CREATE INDEX, DROP INDEX, INSERT) on the tables of `dir`.  Every failure
// is an EngineError whose message names the statement's position or the
// object concerned.
void ExecuteSql(const std::string& dir, const std::string& statement, Env* env = Env::Default());

}  // namespace pdx
