// Fuzzes the SQL front end: any bytes, taken as one statement, must parse or
// raise EngineError(kInvalid); never crash, hang or raise anything else.  What
// does parse must hold the tree's promises (sql_ast.h).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/engine/error.h"
#include "platform/engine/internal/sql/sql_parser.h"

namespace {

// Parses the input bytes as one statement and tests the shape of the resulting tree, without
// running it. The entry point hands the statement to CheckTree, which picks the checks for its
// kind and sends expressions through CheckExpr. A broken promise ends in Require, whose abort the
// fuzzer reports as a crash.
void Require(bool ok) {
  if (!ok) std::abort();
}

// The promises of an expression tree: each kind has its arguments.
bool CheckExpr(const pdx::sql::Expr& e, int depth) {
  using Kind = pdx::sql::Expr::Kind;
  // Bounds this function's own recursion; a tree nested deeper than 10000 counts as a broken
  // promise.
  if (depth > 10000) return false;
  size_t want = 0;
  switch (e.kind) {
    case Kind::kUnary:
    case Kind::kIsNull: want = 1; break;
    case Kind::kBinary:
    case Kind::kLike: want = 2; break;
    case Kind::kBetween: want = 3; break;
    case Kind::kIn:
      if (e.args.size() < 2) return false;
      want = e.args.size();
      break;
    // Any number of arguments passes here; the loop below still checks each one.
    case Kind::kFunction: want = e.args.size(); break;
    default: want = 0;
  }
  if (e.args.size() != want) return false;
  for (const pdx::sql::Expr& a : e.args) {
    if (!CheckExpr(a, depth + 1)) return false;
  }
  return true;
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
  } else if (auto* select = std::get_if<Select>(&s)) {
    Require(!select->items.empty());
    Require(select->joins.size() <= 1);
    // Compared as 0 and 1, this fails only for an OFFSET without a LIMIT (1 <= 0).
    Require(select->has_offset <= select->has_limit);
    for (const SelectItem& item : select->items) Require(item.star || CheckExpr(item.expr, 0));
    Require(!select->has_where || CheckExpr(select->where, 0));
  } else if (auto* update = std::get_if<Update>(&s)) {
    Require(!update->set.empty());
    for (const Assignment& a : update->set) Require(CheckExpr(a.value, 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    // Only EngineError is caught below, so an exception of another type escapes and ends the run
    // as a failure.
    CheckTree(pdx::sql::ParseStatement(text));
  } catch (const pdx::EngineError& e) {
    Require(e.kind() == pdx::ErrorKind::kInvalid);
  }
  return 0;
}
