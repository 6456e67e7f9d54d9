// Runs the statements of the local SQL that read and change records:
// SELECT (with EXPLAIN), UPDATE and DELETE.  Names and values in the
// statements are already table text (code page 1251), table names file
// names (see sql_executor.cc).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/engine/env.h"
#include "platform/engine/internal/sql/sql_ast.h"
#include "platform/engine/sql/sql_executor.h"

namespace pdx {
class Table;
}  // namespace pdx

namespace pdx::sql {

struct QueryContext {
  std::string dir;
  Env* env = nullptr;
  const std::map<std::string, std::string>* params = nullptr;  // table text
  SqlOutput* out = nullptr;                                    // may be null
};

void RunSelect(const Select& s, const QueryContext& c);
// Each returns the number of records changed.
uint64_t RunUpdate(const Update& s, const QueryContext& c);
uint64_t RunDelete(const Delete& s, const QueryContext& c);

// "name" quoted for a message (the file name as message text).
std::string Quoted(const std::string& table);
// Opens table `name` of `dir`; kNotFound "no such table ..." when absent.
std::unique_ptr<Table> OpenExisting(const std::string& dir, const std::string& name, bool writable,
                                    Env* env);

}  // namespace pdx::sql
