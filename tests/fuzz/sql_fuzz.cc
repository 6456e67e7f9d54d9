// Fuzzes the SQL front end: any bytes, taken as one statement, must parse or
// raise EngineError(kInvalid); never crash, hang or raise anything else.  What
// does parse must hold the tree's promises (sql_ast.h).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/engine/error.h"
#include "platform/engine/internal/sql/sql_parser.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

void CheckTree(const pdx::sql::Statement& s) {
  using namespace pdx::sql;
  if (auto* create = std::get_if<CreateTable>(&s)) {
    Require(!create->columns.empty());
    for (const ColumnDef& c : create->columns) Require(c.type.size >= 0 && c.type.size <= 255);
  } else if (auto* alter = std::get_if<AlterTable>(&s)) {
    Require(!alter->items.empty());
  } else if (auto* index = std::get_if<CreateIndex>(&s)) {
    Require(!index->columns.empty());
  } else if (auto* insert = std::get_if<Insert>(&s)) {
    Require(!insert->values.empty());
    Require(insert->columns.empty() || insert->columns.size() == insert->values.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    CheckTree(pdx::sql::ParseStatement(text));
  } catch (const pdx::EngineError& e) {
    Require(e.kind() == pdx::ErrorKind::kInvalid);
  }
  return 0;
}
