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
// without its extension ".DB" (in any case), its letters as written.  A
// table of the server whose name differs only in the case of its letters
// is found by it when it is the only one (pgsql::FindTable).
std::string ServerTableName(const std::string& table);
// The name a described table is created under on the server: the same with
// its Latin letters in lower case, as a name written without quotes in SQL
// reads ("BOOKS.DB" is books).
std::string NewServerTableName(const std::string& table);

}  // namespace db
