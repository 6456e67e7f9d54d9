/*
 * Finds a table and translates the server's catalogue rows into the engine's field and index
 * definitions. A caller needs the server's own spelling from FindTable first, because
 * ReadTableShape quotes the name it is given and so matches case exactly. ReadTableShape then
 * queries the key, the columns and, through ReadIndexes, the indexes, and joins key and columns by
 * name in memory. The queries open no transaction of their own, so a schema change between them
 * can show in the result.
 */
#include "platform/pgsql/catalog.h"

#include "platform/pgsql/type_map.h"
#include "platform/text/cp1251.h"

namespace pgsql {
namespace {

// The field of column `name` among the columns `cols` (name, type,
// identity, comment).
pdx::FieldDef ColumnField(Connection& db, const std::string& table, const Result& cols,
                          const std::string& name) {
  for (int k = 0; k < cols.rows(); ++k) {
    if (cols.text(k, 0) != name) continue;
    std::optional<pdx::FieldDef> f =
        FieldFromPostgresql(name, cols.text(k, 1), cols.text(k, 2) == "t", cols.text(k, 3));
    if (!f) {
      // One column without a matching type fails the whole read, so a shape is not returned with a
      // field missing.
      throw Error(Error::Kind::kInvalid,
                  text::NameToCp1251("PostgreSQL alias " + db.alias().name + ": " + table + "." +
                                     name + ": no Paradox type holds " + cols.text(k, 1)));
    }
    return *f;
  }
  throw Error(Error::Kind::kInvalid, "column not listed: " + name);
}

std::vector<pdx::IndexDef> ReadIndexes(Connection& db, const std::string& table,
                                       const std::string& rel) {
  Result r = db.Exec(
      "SELECT c.relname, i.indisunique, coalesce(obj_description(c.oid, 'pg_class'), ''), "
      "a.attname, (i.indoption[array_position(i.indkey::int2[], a.attnum) - 1] & 1) = 1 "
      "FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
      "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
      "WHERE i.indrelid = $1::regclass AND NOT i.indisprimary AND i.indexprs IS NULL "
      "ORDER BY c.oid, array_position(i.indkey::int2[], a.attnum)",
      {rel});
  std::vector<pdx::IndexDef> out;
  const std::string prefix = table + ".";
  for (int k = 0; k < r.rows(); ++k) {
    std::string name = r.text(k, 0);
    // An index whose name lacks the prefix keeps its full name.
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
    // The query sorts by the index's oid, so the rows of one index arrive together and a new name
    // starts a new definition. Two rows for T.BYNAME, with columns last and first, give one index
    // BYNAME with the fields last, first.
    if (out.empty() || out.back().name != name) {
      pdx::IndexDef d;
      d.name = name;
      d.unique = r.text(k, 1) == "t";
      d.case_insensitive = r.text(k, 2) == kCaseInsensitiveComment;
      d.descending = r.text(k, 4) == "t";
      out.push_back(d);
    }
    out.back().fields.push_back(r.text(k, 3));
  }
  return out;
}

}  // namespace

// The sort puts an exact match in row 0, which settles the choice among names differing only in
// case. With tables Books and BOOKS, asking for BOOKS returns BOOKS, while books matches both
// exactly never and gives nullopt.
std::optional<std::string> FindTable(Connection& db, const std::string& name) {
  Result r = db.Exec(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 AND "
      "table_type = 'BASE TABLE' AND lower(table_name) = lower($2) "
      "ORDER BY table_name = $2 DESC, table_name",
      {db.alias().schema, name});
  if (r.rows() == 0) return std::nullopt;
  if (r.rows() > 1 && r.text(0, 0) != name) return std::nullopt;  // which one is meant?
  return r.text(0, 0);
}

TableShape ReadTableShape(Connection& db, const std::string& table) {
  TableShape s;
  s.name = table;
  // The cast to regclass parses this text as an identifier, so the quotes are needed to keep
  // capitals and odd characters.
  const std::string rel = db.QualifiedName(table);
  Result key = db.Exec(
      "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
      "a.attnum = ANY(i.indkey) WHERE i.indrelid = $1::regclass AND i.indisprimary "
      "ORDER BY array_position(i.indkey::int2[], a.attnum)",
      {rel});
  Result cols = db.Exec(
      "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attidentity <> '', "
      "coalesce(col_description(a.attrelid, a.attnum), '') FROM pg_attribute a "
      "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped "
      "ORDER BY a.attnum",
      {rel});
  // Columns a, b, c with the primary key (c, a) give the fields c, a, b and key_fields 2; without
  // a primary key the column order stays and key_fields is 0.
  for (int k = 0; k < key.rows(); ++k)
    s.fields.push_back(ColumnField(db, table, cols, key.text(k, 0)));
  for (int k = 0; k < cols.rows(); ++k) {
    bool in_key = false;
    for (int j = 0; j < key.rows(); ++j) in_key = in_key || key.text(j, 0) == cols.text(k, 0);
    if (!in_key) s.fields.push_back(ColumnField(db, table, cols, cols.text(k, 0)));
  }
  s.key_fields = key.rows();
  s.indexes = ReadIndexes(db, table, rel);
  return s;
}

// Must stay the inverse of the prefix removal in ReadIndexes, or indexes would come back under
// other names.
std::string ServerIndexName(const std::string& table, const std::string& index) {
  return table + "." + index;
}

}  // namespace pgsql
