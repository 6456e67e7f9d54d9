// What `pdx copy` moves tables between: a directory of Paradox tables, a
// PostgreSQL alias, a SQLite file.  Between them a table is its shape and
// its records, with text (names and the values of Alpha, Memo and FmtMemo
// fields) in UTF-8 and every other value as the engine holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/field.h"
#include "platform/engine/index.h"

namespace pdxtool {

struct TableShape {
  std::string name;  // without extension
  std::vector<pdx::FieldDef> fields;
  int key_fields = 0;                  // the first key_fields fields are the primary key
  std::vector<pdx::IndexDef> indexes;  // the named secondary indexes
  uint64_t records = 0;                // as far as known beforehand, for progress
};

using RowSink = std::function<void(const pdx::Record&)>;
// Calls the sink once for each record, in the source's order.
using RowSource = std::function<void(const RowSink&)>;

class Store {
 public:
  virtual ~Store() = default;
  // What the store is called in messages ("directory /srv/books", ...).
  virtual std::string Label() const = 0;
  // The tables, names without extension.
  virtual std::vector<std::string> Tables() = 0;
  // Whether `table` (without extension) exists.
  virtual bool Has(const std::string& table) = 0;
  virtual TableShape Shape(const std::string& table) = 0;
  virtual void Read(const TableShape& shape, const RowSink& sink) = 0;
  // Writes the table all or nothing, with its key and indexes, in place of
  // an existing one of that name (the caller has asked for that).  A
  // failure leaves the store as it was.
  virtual void Write(const TableShape& shape, const RowSource& rows) = 0;
  // Whether Write can put a table in place of an existing one in one step
  // that a kill or a power cut never leaves half done.
  virtual bool ReplacesAtomically() const { return true; }
};

// The store an argument of `pdx copy` names: ":ALIAS" (either type),
// "sqlite:FILE", or a directory.
std::unique_ptr<Store> OpenStore(const std::string& arg, bool as_destination);

std::unique_ptr<Store> OpenParadoxStore(const std::string& dir);
std::unique_ptr<Store> OpenPostgresqlStore(const std::string& alias);
std::unique_ptr<Store> OpenSqliteStore(const std::string& file, bool as_destination);

// The error a value raises on its way, prefixed with the table and the
// record (counted from 1 in the source's order).
[[noreturn]] void FailAtRecord(const std::string& table, uint64_t record, const std::string& what);

}  // namespace pdxtool
