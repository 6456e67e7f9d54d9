// What the server's catalogue (pg_catalog) says of a table, in the engine's
// terms: its fields (the primary key's columns first, in the key's order,
// then the others in column order, as a Paradox table holds them), the
// number of key fields, and its named indexes.
//
// A named index of table T is kept as "T.INDEX" (the server's index names
// are one namespace per schema) and read back without the prefix.  A
// case-insensitive Paradox index is declared on the plain fields with the
// comment "paradox case-insensitive", which brings it back as such.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/field.h"
#include "platform/engine/index.h"
#include "platform/pgsql/connection.h"

namespace pgsql {

inline constexpr char kCaseInsensitiveComment[] = "paradox case-insensitive";

struct TableShape {
  std::string name;  // as the server spells it
  std::vector<pdx::FieldDef> fields;
  int key_fields = 0;
  std::vector<pdx::IndexDef> indexes;  // the named secondary indexes
};

// The server's name of the table `name` of the alias's schema: the name
// itself when a table has it, else the one table whose name equals it
// without regard to case; nullopt when there is none.
std::optional<std::string> FindTable(Connection& db, const std::string& name);

// The shape of the table `table` (as the server spells it).  Raises
// Error(kInvalid) naming the column when a column's type is one no Paradox
// type holds.
TableShape ReadTableShape(Connection& db, const std::string& table);

// The name a named index of `table` is declared under on the server.
std::string ServerIndexName(const std::string& table, const std::string& index);

}  // namespace pgsql
