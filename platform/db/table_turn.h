// A table's turn of the structure check on a driver whose database keeps
// each turn in one transaction of its own (a database server): the table
// created, or altered with the values of its re-defined fields carried
// over, its primary key and named indexes declared again, all or nothing.
// A driver of a directory of files has no such turns (Driver::Turns gives
// null); the structure check then makes its own with copies of the files.
//
// Names (tables, fields, indexes) are code page 1251, as the layer's
// fields and index definitions hold them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/field.h"
#include "platform/engine/index.h"

namespace db {

struct TableTurn {
  std::string table;    // as described, with or without its extension
  bool create = false;  // a new table; else the table there is altered
  // Every described field, in the description's order, with its type.
  std::vector<pdx::FieldDef> fields;
  // Of those, the fields the table does not have (added) and those it has
  // with another type or size (dropped and added again, their values
  // carried over as the layer's fields convert them: a text cut to its new
  // width, a value the new type takes nothing of emptied).
  std::vector<std::string> added;
  std::vector<std::string> redefined;
  std::vector<std::string> key;  // the primary key's fields; empty: no key
  // The named indexes, case-insensitive, each declared again on its fields.
  std::vector<pdx::IndexDef> indexes;
};

// Progress inside a turn: what is being done and, where it is counted,
// `done` of `total` (total 0: not counted).  It may raise to stop the turn,
// which then leaves the table as it was.
using TurnProgress = std::function<void(const std::string& what, long done, long total)>;

class TableTurns {
 public:
  virtual ~TableTurns() = default;
  // The name the table `table` (as described) has in the database at
  // `location` (code page 1251); nullopt when there is no such table.
  virtual std::optional<std::string> Find(const std::string& location,
                                          const std::string& table) = 0;
  // The statements the turn sends, in order, each as its text (values go
  // as parameters and rows of a COPY, never in the text).  Empty when the
  // table is already as described, with its key and indexes.
  virtual std::vector<std::string> Statements(const std::string& location,
                                              const TableTurn& turn) = 0;
  // Runs the turn as one transaction.  Raises the engine's error (a value
  // the new field cannot take as kInvalid, naming the table, field and
  // record); whatever fails, and a connection lost or a process killed
  // anywhere in the turn, leaves the table as it was.
  virtual void Run(const std::string& location, const TableTurn& turn,
                   const TurnProgress& progress) = 0;
};

}  // namespace db
