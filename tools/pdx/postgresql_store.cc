// A PostgreSQL alias as a store of `pdx copy`: the tables of the alias's
// schema, names without extension.  A table is written in one transaction
// (created, filled by COPY, key and indexes declared), so that a failure,
// or a server that goes away, leaves the schema as it was.
//
// Named indexes are declared as platform/pgsql/catalog.h reads them back.
#include <stdexcept>

#include "platform/engine/alias_config.h"
#include "platform/pgsql/catalog.h"
#include "platform/pgsql/connection.h"
#include "platform/pgsql/type_map.h"
#include "platform/text/cp1251.h"
#include "tools/pdx/copy_store.h"

namespace pdxtool {
namespace {

// Bytes of COPY data sent at once.
constexpr size_t kCopyChunk = 1 << 20;

// One field of a COPY row in text format, unescaped.
std::optional<std::string> CopyField(const std::string& s) {
  // Only an unescaped \N is null, so it is tested before anything is decoded. An empty field gives
  // an empty string, and a value that is really backslash and N arrives as \\N, which the loop
  // turns back into \N.
  if (s == "\\N") return std::nullopt;
  std::string out;
  out.reserve(s.size());
  for (size_t k = 0; k < s.size(); ++k) {
    // A backslash that ends the field has nothing to escape and is kept as it stands.
    if (s[k] != '\\' || k + 1 == s.size()) {
      out.push_back(s[k]);
      continue;
    }
    switch (s[++k]) {
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      default: out.push_back(s[k]);
    }
  }
  return out;
}

// Every method works over the one connection in db_. While a COPY is running it can take no other
// statement, so a sink or row source must not call back into the same store.
class PostgresqlStore : public Store {
 public:
  explicit PostgresqlStore(const std::string& alias)
      : db_(pgsql::Connection::Open(pdx::PostgresqlAliasOf(alias))) {}

  std::string Label() const override { return "alias " + db_->alias().name; }

  std::vector<std::string> Tables() override {
    pgsql::Result r = db_->Exec(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 AND "
        "table_type = 'BASE TABLE' ORDER BY 1",
        {db_->alias().schema});
    std::vector<std::string> out;
    for (int k = 0; k < r.rows(); ++k) out.push_back(r.text(k, 0));
    return out;
  }

  bool Has(const std::string& table) override {
    return db_->Exec(
                  "SELECT 1 FROM information_schema.tables WHERE table_schema = $1 AND "
                  "table_name = $2",
                  {db_->alias().schema, table})
               .rows() > 0;
  }

  TableShape Shape(const std::string& table) override {
    pgsql::TableShape read = pgsql::ReadTableShape(*db_, table);
    TableShape s;
    s.name = table;
    s.fields = std::move(read.fields);
    s.key_fields = read.key_fields;
    s.indexes = std::move(read.indexes);
    // The count is the planner's estimate, not an exact number. The server may hold -1 for a table
    // never analyzed; greatest() makes that 0, as stoull would wrap it to a huge value.
    s.records = std::stoull(
        db_->Exec("SELECT greatest(reltuples, 0)::bigint FROM pg_class WHERE oid = $1::regclass",
                  {db_->QualifiedName(table)})
            .text(0, 0));
    return s;
  }

  void Read(const TableShape& shape, const RowSink& sink) override {
    std::string columns;
    for (const pdx::FieldDef& f : shape.fields) {
      columns += (columns.empty() ? "" : ", ") + db_->QuoteIdentifier(f.name);
    }
    // The key is the first key_fields fields, and rows come in that order. Without a key no order
    // is asked for, and the server's own applies.
    std::string order;
    for (int k = 0; k < shape.key_fields; ++k) {
      order += (order.empty() ? " ORDER BY " : ", ") +
               db_->QuoteIdentifier(shape.fields[static_cast<size_t>(k)].name);
    }
    db_->CopyOut("COPY (SELECT " + columns + " FROM " + db_->QualifiedName(shape.name) + order +
                 ") TO STDOUT");
    std::string line;
    // One record serves all rows; each of its fields is overwritten before the sink sees it.
    pdx::Record r(shape.fields.size());
    uint64_t n = 0;
    while (db_->ReadCopy(&line)) {
      ++n;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      size_t start = 0;
      for (size_t k = 0; k < shape.fields.size(); ++k) {
        // Splitting comes before unescaping because COPY writes a tab inside a value as \t, so a
        // raw tab is always a separator. On a line with too few fields, start ends up past the end
        // and substr throws, which is reported as a failure at that record.
        size_t tab = line.find('\t', start);
        if (tab == std::string::npos) tab = line.size();
        try {
          r[k] = pgsql::FromPostgresqlText(shape.fields[k],
                                           CopyField(line.substr(start, tab - start)));
        } catch (const std::exception& e) {
          FailAtRecord(shape.name, n, text::Cp1251ToUtf8(e.what()));
        }
        start = tab + 1;
      }
      sink(r);
    }
  }

  void Write(const TableShape& shape, const RowSource& rows) override {
    const std::string rel = db_->QualifiedName(shape.name);
    db_->Begin();
    try {
      // The drop belongs to the transaction too, so a later failure brings the old table back with
      // its rows.
      db_->Exec("DROP TABLE IF EXISTS " + rel);
      Create(shape, rel);
      Fill(shape, rel, rows);
      Declare(shape, rel);
      db_->Commit();
    } catch (...) {
      db_->Rollback();
      throw;
    }
  }

 private:
  void Create(const TableShape& shape, const std::string& rel) {
    std::string sql = "CREATE TABLE " + rel + " (";
    for (size_t k = 0; k < shape.fields.size(); ++k) {
      sql += (k ? ", " : "") + db_->QuoteIdentifier(shape.fields[k].name) + " " +
             pgsql::PostgresqlType(shape.fields[k]);
    }
    // With the key declared before the rows arrive, a duplicate or null key makes the COPY in Fill
    // fail.
    if (shape.key_fields > 0) {
      sql += ", PRIMARY KEY (";
      for (int k = 0; k < shape.key_fields; ++k) {
        sql += (k ? ", " : "") + db_->QuoteIdentifier(shape.fields[static_cast<size_t>(k)].name);
      }
      sql += ")";
    }
    db_->Exec(sql + ")");
    for (const pdx::FieldDef& f : shape.fields) {
      // The comment is a literal of letters and digits only (ParadoxComment).
      db_->Exec("COMMENT ON COLUMN " + rel + "." + db_->QuoteIdentifier(f.name) + " IS '" +
                pgsql::ParadoxComment(f) + "'");
    }
  }

  void Fill(const TableShape& shape, const std::string& rel, const RowSource& rows) {
    db_->CopyIn("COPY " + rel + " FROM STDIN");
    std::string data;
    uint64_t n = 0;
    try {
      rows([&](const pdx::Record& r) {
        ++n;
        for (size_t k = 0; k < shape.fields.size(); ++k) {
          try {
            pgsql::AppendCopyField(&data, pgsql::ToPostgresqlText(shape.fields[k], r[k]));
          } catch (const std::exception& e) {
            FailAtRecord(shape.name, n, text::Cp1251ToUtf8(e.what()));
          }
          data += k + 1 < shape.fields.size() ? '\t' : '\n';
        }
        // The size is checked after a whole row, so a chunk ends on a row boundary and may exceed
        // kCopyChunk by part of a row.
        if (data.size() >= kCopyChunk) {
          db_->CopyData(data);
          data.clear();
        }
      });
      db_->CopyData(data);
    } catch (...) {
      // The connection has to leave COPY mode before the ROLLBACK in Write can run.
      db_->AbortCopy("pdx copy stopped");
      throw;
    }
    db_->EndCopy();
  }

  // Runs after Fill, so each index is built once over the full table; duplicates under a unique
  // index show up here and undo the whole write.
  void Declare(const TableShape& shape, const std::string& rel) {
    for (const pdx::IndexDef& d : shape.indexes) {
      const std::string index = db_->QuoteIdentifier(pgsql::ServerIndexName(shape.name, d.name));
      std::string sql = std::string("CREATE ") + (d.unique ? "UNIQUE " : "") + "INDEX " + index +
                        " ON " + rel + " (";
      for (size_t k = 0; k < d.fields.size(); ++k) {
        // The direction belongs to the index as a whole: with descending set, each field gets
        // DESC.
        sql += (k ? ", " : "") + db_->QuoteIdentifier(d.fields[k]) + (d.descending ? " DESC" : "");
      }
      db_->Exec(sql + ")");
      // The index itself is created like the others; case insensitivity is recorded only in its
      // comment. CREATE INDEX takes a bare name and uses the table's schema, while COMMENT needs
      // the schema spelled out.
      if (d.case_insensitive) {
        db_->Exec("COMMENT ON INDEX " + db_->QuoteIdentifier(db_->alias().schema) + "." + index +
                  " IS '" + pgsql::kCaseInsensitiveComment + "'");
      }
    }
    // An AutoInc field's identity goes on after the highest number copied.
    for (const pdx::FieldDef& f : shape.fields) {
      if (f.type != pdx::FieldType::kAutoInc) continue;
      const std::string col = db_->QuoteIdentifier(f.name);
      // If the highest number copied is 41, the next insert gets 42. In an empty table max is
      // null, HAVING leaves no row, and setval is not called. pg_get_serial_sequence parses its
      // first argument as an identifier but takes the second literally, hence quoted rel and plain
      // f.name.
      db_->Exec("SELECT setval(pg_get_serial_sequence($1, $2), max(" + col + ")) FROM " + rel +
                    " HAVING max(" + col + ") IS NOT NULL",
                {rel, f.name});
    }
  }

  std::unique_ptr<pgsql::Connection> db_;
};

}  // namespace

std::unique_ptr<Store> OpenPostgresqlStore(const std::string& alias) {
  return std::make_unique<PostgresqlStore>(alias);
}

}  // namespace pdxtool
