// A SQLite file as a store of `pdx copy`.  As a destination, each table is
// written in one transaction, its names those of the source without
// extension, its columns of the types of the one mapping
// (platform/pgsql/type_map.h), its key a PRIMARY KEY, its named indexes
// "TABLE.INDEX" (one namespace per file), a case-insensitive one with
// COLLATE NOCASE.  Values: integers and Logical as integers, Number and
// Money as reals, Date, Time and Timestamp as their ISO text, BCD as its
// decimal text, text as UTF-8, bytes as BLOBs.  As a source, its columns
// declared types give the fields (pgsql::FieldFromSqlite), its PRIMARY KEY
// the key, its indexes the named indexes; a value of a storage class the
// field cannot take (a text in an integer field) is refused, naming it.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/engine/error.h"
#include "platform/engine/value_text.h"
#include "platform/pgsql/type_map.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "tools/pdx/copy_store.h"

namespace pdxtool {
namespace {

// Doubles each embedded quote so that a name with spaces, dots or quotes stays one SQL identifier:
// a"b becomes "a""b". Values go through Bind instead.
std::string Quote(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class SqliteStore : public Store {
 public:
  SqliteStore(const std::string& file, bool as_destination) : file_(file) {
    // A source is opened read-only, so a missing file is an error and is not created empty.
    const int flags =
        as_destination ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) Fail();
    // In milliseconds: a lock held by another connection is waited for up to five seconds before a
    // call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
  }
  // sqlite3_close refuses while a prepared statement is alive; each Statement is local to one
  // method, so all are finalized by now.
  ~SqliteStore() override { sqlite3_close(db_); }

  std::string Label() const override { return "sqlite:" + file_; }

  std::vector<std::string> Tables() override {
    std::vector<std::string> out;
    Statement s(this, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    while (s.Step()) out.push_back(s.Text(0));
    return out;
  }

  bool Has(const std::string& table) override {
    Statement s(this, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    s.Bind(1, table);
    return s.Step();
  }

  // Puts the key fields first, in key order, then the rest in column order. Read and Create rely
  // on this: they take the first key_fields entries of fields as the key.
  TableShape Shape(const std::string& table) override {
    TableShape shape;
    shape.name = table;
    std::vector<std::pair<int, pdx::FieldDef>> key;
    std::vector<pdx::FieldDef> rest;
    Statement cols(this, "SELECT name, type, pk FROM pragma_table_info(?1) ORDER BY cid");
    cols.Bind(1, table);
    while (cols.Step()) {
      pdx::FieldDef f = pgsql::FieldFromSqlite(cols.Text(0), cols.Text(1));
      // pk is the column's place in the PRIMARY KEY counted from 1, or 0 outside it. With columns
      // a, b, c and PRIMARY KEY (b, a), b has 1 and a has 2, so the fields come out as b, a, c
      // with key_fields 2.
      const int pk = std::atoi(cols.Text(2).c_str());
      if (pk > 0) {
        key.emplace_back(pk, f);
      } else {
        rest.push_back(f);
      }
    }
    std::sort(key.begin(), key.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [pk, f] : key) shape.fields.push_back(f);
    shape.fields.insert(shape.fields.end(), rest.begin(), rest.end());
    shape.key_fields = static_cast<int>(key.size());
    shape.indexes = Indexes(table);
    Statement count(this, "SELECT count(*) FROM " + Quote(table));
    if (count.Step()) shape.records = std::stoull(count.Text(0));
    return shape;
  }

  void Read(const TableShape& shape, const RowSink& sink) override {
    std::string sql = "SELECT ";
    for (size_t k = 0; k < shape.fields.size(); ++k) {
      sql += (k ? ", " : "") + Quote(shape.fields[k].name);
    }
    // For a table T with fields ID and Name and the key ID, the query ends in FROM "T" ORDER BY
    // "ID", rowid. Without a key the loop adds nothing and the order is by rowid alone.
    sql += " FROM " + Quote(shape.name) + " ORDER BY ";
    for (int k = 0; k < shape.key_fields; ++k) {
      sql += Quote(shape.fields[static_cast<size_t>(k)].name) + ", ";
    }
    Statement s(this, sql + "rowid");
    // One record is reused for all rows, so a sink that keeps a row must copy it.
    pdx::Record r(shape.fields.size());
    uint64_t n = 0;
    while (s.Step()) {
      ++n;
      for (size_t k = 0; k < shape.fields.size(); ++k) {
        try {
          r[k] = Column(s.get(), static_cast<int>(k), shape.fields[k]);
        } catch (const std::exception& e) {
          // The exception text is in CP1251, as Fail makes it, and is turned back to UTF-8 before
          // the table and the record's number, counted from 1, are added.
          FailAtRecord(shape.name, n, text::Cp1251ToUtf8(e.what()));
        }
      }
      sink(r);
    }
  }

  void Write(const TableShape& shape, const RowSource& rows) override {
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
    // through the rows.
    Exec("BEGIN IMMEDIATE");
    try {
      // Dropping the table drops its indexes too, which frees their names for Declare.
      Exec("DROP TABLE IF EXISTS " + Quote(shape.name));
      Create(shape);
      Fill(shape, rows);
      // Indexes are built once the rows are in, so a duplicate under a unique index fails here and
      // the rollback brings back the former table.
      Declare(shape);
      Exec("COMMIT");
    } catch (...) {
      // Called directly and not through Exec: SQLite may already have rolled back by itself, and
      // an error from this call must not replace the one being rethrown. The INSERT statement of
      // Fill was finalized while the stack unwound.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

 private:
  class Statement {
   public:
    Statement(SqliteStore* store, const std::string& sql) : store_(store) {
      // When preparing fails SQLite leaves s_ null, so nothing is left to finalize although the
      // destructor of a half-built object does not run.
      if (sqlite3_prepare_v2(store->db_, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) {
        store->Fail();
      }
    }
    ~Statement() { sqlite3_finalize(s_); }
    void Bind(int k, const std::string& text) {
      sqlite3_bind_text(s_, k, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // True when a row is ready to read, false when the statement has finished; any other result
    // throws.
    bool Step() {
      const int rc = sqlite3_step(s_);
      if (rc == SQLITE_ROW) return true;
      if (rc != SQLITE_DONE) store_->Fail();
      return false;
    }
    // NULL reads as an empty string. The text is fetched before its length, since the fetch may
    // convert the value and so change its byte count.
    std::string Text(int k) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, k));
      return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, k))) : "";
    }
    sqlite3_stmt* get() { return s_; }

   private:
    SqliteStore* store_;
    sqlite3_stmt* s_ = nullptr;
  };

  // sqlite3_errmsg describes the latest call on the connection, so this must run before any other
  // SQLite call.
  [[noreturn]] void Fail() {
    throw std::runtime_error(text::NameToCp1251(Label() + ": " + sqlite3_errmsg(db_)));
  }

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }

  // Columns are declared in the order of shape.fields, which the INSERT in Fill depends on as it
  // names no columns. The key is a clause of its own so that it can span several columns.
  void Create(const TableShape& shape) {
    std::string sql = "CREATE TABLE " + Quote(shape.name) + " (";
    for (size_t k = 0; k < shape.fields.size(); ++k) {
      sql +=
          (k ? ", " : "") + Quote(shape.fields[k].name) + " " + pgsql::SqliteType(shape.fields[k]);
    }
    if (shape.key_fields > 0) {
      sql += ", PRIMARY KEY (";
      for (int k = 0; k < shape.key_fields; ++k) {
        sql += (k ? ", " : "") + Quote(shape.fields[static_cast<size_t>(k)].name);
      }
      sql += ")";
    }
    Exec(sql + ")");
  }

  // The named indexes, in the order they were made, without the "TABLE."
  // of their names.
  std::vector<pdx::IndexDef> Indexes(const std::string& table) {
    std::vector<pdx::IndexDef> out;
    // Origin 'c' keeps the indexes made by CREATE INDEX and leaves out those SQLite makes for
    // PRIMARY KEY and UNIQUE constraints. The join with the schema table supplies the rowid to
    // sort by.
    Statement list(
        this,
        "SELECT il.name, il.\"unique\" FROM sqlite_schema s JOIN pragma_index_list(?1) il "
        "ON il.name = s.name WHERE s.type = 'index' AND il.origin = 'c' ORDER BY s.rowid");
    list.Bind(1, table);
    const std::string prefix = table + ".";
    while (list.Step()) {
      pdx::IndexDef d;
      d.name = list.Text(0);
      d.unique = list.Text(1) == "1";
      // key = 1 leaves out the columns SQLite appends to an index by itself, such as the rowid.
      Statement cols(
          this, "SELECT name, desc, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
      cols.Bind(1, d.name);
      while (cols.Step()) {
        d.fields.push_back(cols.Text(0));
        // An index definition has one direction and one case rule for all its columns, and Declare
        // writes them on each, so any column of an index made here gives the same answer.
        d.descending = cols.Text(1) == "1";
        d.case_insensitive = text::SameText(cols.Text(2), "NOCASE");
      }
      // Done after the column query, which needs the full name. For the table Books,
      // "Books.ByName" becomes "ByName"; a name without the prefix stays whole.
      if (d.name.rfind(prefix, 0) == 0) d.name = d.name.substr(prefix.size());
      out.push_back(d);
    }
    return out;
  }

  // Column k of the current row as a value of `f`.
  static pdx::Value Column(sqlite3_stmt* s, int k, const pdx::FieldDef& f) {
    using pdx::FieldType;
    // Taken before any value is fetched: sqlite3_column_text and its kin may convert the value in
    // place, after which its type is no longer defined.
    const int type = sqlite3_column_type(s, k);
    if (type == SQLITE_NULL) return pdx::Value::Null();
    auto refuse = [&] {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, k));
      pdx::Fail(pdx::ErrorKind::kInvalid, "field " + text::Utf8ToCp1251(f.name),
                "'" + text::Utf8ToCp1251(p != nullptr ? p : "") + "' is not a " +
                    pdx::FieldTypeName(f.type) + " value");
    };
    pdx::Value v;
    switch (f.type) {
      case FieldType::kShort:
      case FieldType::kLong:
      case FieldType::kAutoInc:
      case FieldType::kLogical:
        if (type != SQLITE_INTEGER) refuse();
        v = pdx::Value::Int(sqlite3_column_int64(s, k));
        break;
      case FieldType::kNumber:
      case FieldType::kMoney:
        // A whole number may be stored as an integer even in a real field, so both classes are
        // accepted: 3 reads as 3.0.
        if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) refuse();
        return pdx::Value::Double(sqlite3_column_double(s, k));
      case FieldType::kAlpha:
      case FieldType::kMemo:
      case FieldType::kFmtMemo:
      case FieldType::kDate:
      case FieldType::kTime:
      case FieldType::kTimestamp:
      case FieldType::kBcd: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, k));
        std::string t(p, static_cast<size_t>(sqlite3_column_bytes(s, k)));
        if (f.type == FieldType::kAlpha || f.type == FieldType::kMemo ||
            f.type == FieldType::kFmtMemo) {
          return pdx::Value::Str(std::move(t));
        }
        // Reads back the text that Bind writes with FormatValue.
        v = pdx::ParseValue(f, t);
        break;
      }
      default: {
        // SQLite gives a null pointer for a BLOB of no bytes, hence the empty string in its place.
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s, k));
        v = pdx::Value::Str(
            std::string(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, k))));
      }
    }
    // Reached by integers, Logical, dates, times, BCD and bytes; reals and text have returned
    // above.
    if (!pdx::ValueFits(f, v)) refuse();
    return v;
  }

  // Counterpart of Column for writing. Here k counts from 1, as SQLite parameters do, while
  // columns count from 0.
  void Bind(sqlite3_stmt* s, int k, const pdx::FieldDef& f, const pdx::Value& v) {
    using pdx::FieldType;
    if (v.null) {
      // Needed although parameters start as NULL: sqlite3_reset keeps the bindings, so the
      // previous row's value would otherwise be inserted again.
      sqlite3_bind_null(s, k);
      return;
    }
    switch (f.type) {
      case FieldType::kShort:
      case FieldType::kLong:
      case FieldType::kAutoInc:
      case FieldType::kLogical: sqlite3_bind_int64(s, k, v.i); return;
      case FieldType::kNumber:
      case FieldType::kMoney: sqlite3_bind_double(s, k, v.d); return;
      case FieldType::kAlpha:
      case FieldType::kMemo:
      case FieldType::kFmtMemo:
        sqlite3_bind_text(s, k, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        return;
      case FieldType::kDate:
      case FieldType::kTime:
      case FieldType::kTimestamp:
      case FieldType::kBcd: {
        const std::string t = pdx::FormatValue(f, v);
        // SQLITE_TRANSIENT makes SQLite copy the text, which is gone by the time Fill steps the
        // statement.
        sqlite3_bind_text(s, k, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        return;
      }
      // An empty string still has a non-null data pointer, so it is stored as a BLOB of no bytes
      // and not as NULL.
      default: sqlite3_bind_blob(s, k, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
    }
  }

  // Prepares one INSERT with a parameter per field, such as VALUES (?, ?, ?) for three, and runs
  // it again for each record the source hands over.
  void Fill(const TableShape& shape, const RowSource& rows) {
    std::string sql = "INSERT INTO " + Quote(shape.name) + " VALUES (";
    for (size_t k = 0; k < shape.fields.size(); ++k) sql += (k ? ", ?" : "?");
    Statement s(this, sql + ")");
    uint64_t n = 0;
    rows([&](const pdx::Record& r) {
      ++n;
      for (size_t k = 0; k < shape.fields.size(); ++k) {
        Bind(s.get(), static_cast<int>(k) + 1, shape.fields[k], r[k]);
      }
      try {
        s.Step();
      } catch (const std::exception& e) {
        FailAtRecord(shape.name, n, text::Cp1251ToUtf8(e.what()));
      }
      // A statement that has been stepped takes no new bindings until it is reset.
      sqlite3_reset(s.get());
    });
  }

  void Declare(const TableShape& shape) {
    for (const pdx::IndexDef& d : shape.indexes) {
      // For a unique, case-insensitive, descending index ByName on Name of Books: CREATE UNIQUE
      // INDEX "Books.ByName" ON "Books" ("Name" COLLATE NOCASE DESC).
      std::string sql = std::string("CREATE ") + (d.unique ? "UNIQUE " : "") + "INDEX " +
                        Quote(shape.name + "." + d.name) + " ON " + Quote(shape.name) + " (";
      for (size_t k = 0; k < d.fields.size(); ++k) {
        sql += (k ? ", " : "") + Quote(d.fields[k]) +
               (d.case_insensitive ? " COLLATE NOCASE" : "") + (d.descending ? " DESC" : "");
      }
      Exec(sql + ")");
    }
  }

  std::string file_;
  sqlite3* db_ = nullptr;
};

}  // namespace

// The caller owns the store; a file that cannot be opened throws here.
std::unique_ptr<Store> OpenSqliteStore(const std::string& file, bool as_destination) {
  return std::make_unique<SqliteStore>(file, as_destination);
}

}  // namespace pdxtool
