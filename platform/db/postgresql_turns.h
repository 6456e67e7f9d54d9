// The structure check's turns on a PostgreSQL server (table_turn.h): each
// table's turn one transaction on the connection of the alias.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/db/table_turn.h"

namespace pgsql {
class Connection;
}

namespace db {

// The connection of an alias (its name), as the driver keeps it.
using ConnectionOf = std::function<std::shared_ptr<pgsql::Connection>(const std::string& alias)>;

std::unique_ptr<TableTurns> MakePostgresqlTurns(ConnectionOf connect);

// The server's name of a table described as `table` (UTF-8): the name
// without its extension ".DB" (in any case), its letters as written.
std::string ServerTableName(const std::string& table);

}  // namespace db
