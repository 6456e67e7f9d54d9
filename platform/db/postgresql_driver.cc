#include "platform/db/postgresql_driver.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/engine/alias_config.h"
#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/pgsql/catalog.h"
#include "platform/pgsql/connection.h"
#include "platform/pgsql/type_map.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"

namespace db {
namespace {

// Rows a walk asks for at first, and at most at once: a seek (a lookup, a
// detail's range) wants a few, a walk along the table many.
constexpr size_t kFirstPageRows = 64;
constexpr size_t kMaxPageRows = 2000;
// Rows kept read beyond the pages of the walks and the changed rows.
constexpr size_t kCachedRows = 20000;

// The server's errors as the engine's: the layer above knows those.
pdx::ErrorKind KindOf(const pgsql::Error& e) {
  if (e.kind() == pgsql::Error::Kind::kInvalid) return pdx::ErrorKind::kInvalid;
  if (e.kind() == pgsql::Error::Kind::kConnect) return pdx::ErrorKind::kIo;
  const std::string& state = e.sqlstate();
  if (state == "23505") return pdx::ErrorKind::kKeyViolation;
  if (state == "42P01" || state == "42704") return pdx::ErrorKind::kNotFound;
  if (state == "55P03" || state == "40P01" || state == "40001") return pdx::ErrorKind::kBusy;
  if (state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0 || state.rfind("42", 0) == 0) {
    return pdx::ErrorKind::kInvalid;
  }
  return pdx::ErrorKind::kIo;
}

template <class F>
decltype(auto) ServerCall(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const pgsql::Error& e) {
    throw pdx::EngineError(KindOf(e), e.what());
  }
}

[[noreturn]] void Refuse(pdx::ErrorKind kind, const std::string& table, const std::string& what) {
  throw pdx::EngineError(kind, text::NameToCp1251(table) + ": " + what);
}

bool IsText(const pdx::FieldDef& f) {
  return f.type == pdx::FieldType::kAlpha || f.type == pdx::FieldType::kMemo ||
         f.type == pdx::FieldType::kFmtMemo;
}

// Values in one order for the map of rows by key: NULL first, then by the
// member that holds the value.
int CompareValues(const pdx::Value& a, const pdx::Value& b) {
  if (a.null != b.null) return a.null ? -1 : 1;
  if (a.i != b.i) return a.i < b.i ? -1 : 1;
  if (a.d != b.d) return a.d < b.d ? -1 : 1;
  return a.s.compare(b.s);
}

struct RecordLess {
  bool operator()(const pdx::Record& a, const pdx::Record& b) const {
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
      if (int c = CompareValues(a[k], b[k]); c != 0) return c < 0;
    }
    return a.size() < b.size();
  }
};

// A statement being written: its text, and its values as parameters.
struct Sql {
  std::string text;
  std::vector<pgsql::Param> params;
  std::string Param(pgsql::Param value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
};

// What the rows of a walk are ordered by: a column (or the row's place,
// ctid, in a table without a key), descending or not, and whether it may
// be NULL.  The server sorts NULL after every value ascending, before every
// value descending: it is the greatest value either way.
struct OrderItem {
  std::string expr;
  int field = -1;  // -1: the ctid
  bool descending = false;
  bool nullable = true;
};

class PgTable;

// A walk in the order of `order` (an index's fields then the key's, which
// makes every row's place unique), page by page.
class PgWalk final : public pdx::IndexCursor {
 public:
  PgWalk(PgTable* table, std::vector<OrderItem> order, std::vector<int> positions);
  ~PgWalk() override;

  void First() override { Fetch({}, true, kFirstPageRows); }
  void Seek(const pdx::Record& prefix) override { Fetch(prefix, true, kFirstPageRows); }
  bool Valid() override;
  void Next() override;
  pdx::RecordId record() override;
  int ComparePrefix(const pdx::Record& prefix) override;
  const std::vector<int>& field_positions() const override { return positions_; }

  // Puts the walk on the row that follows `slot` (read by its id).
  void After(int slot);
  const std::vector<int>& page() const { return page_; }

 private:
  // The rows from `bound` (the values of the first order items; all of
  // them when not `inclusive`) on, `rows` of them at most.
  void Fetch(const pdx::Record& bound, bool inclusive, size_t rows);
  // The WHERE clause of the rows from `bound` on; `values_only`: of those
  // whose first item is not NULL.
  std::string Condition(const pdx::Record& bound, bool inclusive, bool values_only, Sql* sql) const;
  // Adds to `page` the slots of at most `rows` rows meeting `where`, in
  // the walk's order; the number of rows the server gave.
  size_t Query(const Sql& where, size_t rows, std::vector<int>* page);
  std::string BoundParam(const OrderItem& o, const pdx::Value& v, Sql* sql) const;
  void SkipDeleted();

  PgTable* table_;
  std::vector<OrderItem> order_;
  std::string signature_;  // the order, as the table's seek memo knows it
  std::vector<int> positions_;
  std::vector<int> page_;  // slots, in order
  size_t at_ = 0;
  pdx::Record last_;  // the order values of the page's last row, as read
  bool more_ = false;
  size_t page_rows_ = kFirstPageRows;
};

class PgTable final : public TableStorage {
 public:
  PgTable(std::shared_ptr<pgsql::Connection> db, pgsql::TableShape shape, bool writable);

  const std::vector<pdx::FieldDef>& fields() const override { return fields_; }
  int FieldIndex(const std::string& name) const override;
  int key_fields() const override { return key_fields_; }
  uint32_t record_count() const override;
  pdx::RecordId First() override;
  pdx::RecordId Next(pdx::RecordId id) override;
  pdx::RecordId SeekKey(const pdx::Record& key) override;
  void ReadInto(pdx::RecordId id, pdx::Record* out) override;
  pdx::Value ReadField(pdx::RecordId id, int field) override;
  std::unique_ptr<pdx::IndexCursor> OpenIndex(const std::string& name) override;
  std::vector<pdx::IndexDef> ListIndexes() override { return indexes_; }
  void TrimCache() override { Evict(); }
  pdx::RecordId Append(const pdx::Record& values) override;
  pdx::RecordId Update(pdx::RecordId id, const pdx::Record& values) override;
  pdx::RecordId Delete(pdx::RecordId id) override;
  void Flush() override;
  void SetJournaling(bool) override {}  // a batch is a transaction either way
  void Close() override { Flush(); }

  // For the walks.
  pgsql::Connection& db() { return *db_; }
  const std::string& rel() const { return rel_; }
  const std::string& select_list() const { return select_list_; }
  const std::string& column(int k) const { return columns_[static_cast<size_t>(k)]; }
  std::vector<OrderItem> KeyOrder() const;
  // The server's text of value `v` of field `k` (text in UTF-8).
  pgsql::Param ServerText(int k, const pdx::Value& v) const;
  // The slot of each row of `r`, read by the select list; rows deleted
  // here are left out.  `order` gives the order values of the last row.
  std::vector<int> TakeRows(const pgsql::Result& r, const std::vector<OrderItem>& order,
                            pdx::Record* last);
  pdx::Value OrderValue(int slot, const OrderItem& item) const;
  bool Deleted(int slot) const { return rows_[static_cast<size_t>(slot)].deleted; }
  void AddWalk(PgWalk* w) { walks_.insert(w); }
  void RemoveWalk(PgWalk* w) { walks_.erase(w); }
  // Makes room before a page is read.
  void Evict();
  // The first page of the last seek (or First) of a walk in the order
  // `signature` from `bound`, kept until the next change made here: a
  // detail's range is sought for its master's move, for its count and for
  // its walk, and read once.
  bool RecallSeek(const std::string& signature, const pdx::Record& bound, std::vector<int>* page,
                  pdx::Record* last, bool* more) const;
  void RememberSeek(const std::string& signature, const pdx::Record& bound,
                    const std::vector<int>& page, const pdx::Record& last, bool more);

 private:
  struct Row {
    pdx::Record key;  // the key's values (the ctid's text without a key); empty: not on the server
    pdx::Record values;
    bool loaded = false;
    bool dirty = false;  // changed here since the last batch
    bool deleted = false;
  };
  static pdx::RecordId IdOf(int slot) { return pdx::RecordId{1, slot}; }
  int SlotOf(pdx::RecordId id) const;
  Row& Loaded(pdx::RecordId id);
  pdx::Record KeyOf(const pdx::Record& values) const;
  void WhereKey(const pdx::Record& key, Sql* sql) const;
  void RequireKey() const;
  void RequireWritable() const;

  std::shared_ptr<pgsql::Connection> db_;
  std::string name_;  // as the server spells it
  std::string rel_;
  bool writable_;
  std::vector<pdx::FieldDef> fields_;  // names in code page 1251
  std::vector<std::string> columns_;   // quoted
  std::string column_list_;            // the columns, quoted
  std::string select_list_;            // the same, with the ctid in a table without a key
  int key_fields_;
  std::vector<pdx::IndexDef> indexes_;
  std::vector<Row> rows_;
  std::map<pdx::Record, int, RecordLess> by_key_;  // -1: a key a row was changed away from
  size_t loaded_ = 0;
  std::set<PgWalk*> walks_;        // before the walks below, which leave it when they go
  std::unique_ptr<PgWalk> chain_;  // the table's own order
  std::unique_ptr<PgWalk> seek_;   // SeekKey's
  std::vector<pgsql::Connection::Statement> batch_;
  struct SeekMemo {
    bool valid = false;
    std::string signature;
    pdx::Record bound, last;
    std::vector<int> page;
    bool more = false;
  };
  SeekMemo seek_memo_;
  mutable int64_t count_ = -1;  // on the server at the last batch; -1: not asked
  int64_t count_change_ = 0;    // rows added less rows deleted since
};

// ---- PgWalk ----

PgWalk::PgWalk(PgTable* table, std::vector<OrderItem> order, std::vector<int> positions)
    : table_(table), order_(std::move(order)), positions_(std::move(positions)) {
  for (const OrderItem& o : order_) signature_ += o.expr + (o.descending ? " DESC," : ",");
  table_->AddWalk(this);
}

PgWalk::~PgWalk() {
  table_->RemoveWalk(this);
}

std::string PgWalk::BoundParam(const OrderItem& o, const pdx::Value& v, Sql* sql) const {
  if (o.field < 0) return sql->Param(v.s) + "::tid";
  return sql->Param(table_->ServerText(o.field, v));
}

std::string PgWalk::Condition(const pdx::Record& bound, bool inclusive, bool values_only,
                              Sql* sql) const {
  // Rows after the bound in the walk's order: for some item, equal on the
  // ones before it and after on it; or equal on all when inclusive.
  std::vector<std::string> eq, after;
  for (size_t k = 0; k < bound.size(); ++k) {
    OrderItem o = order_[k];
    if (k == 0 && values_only) o.nullable = false;
    const bool null = bound[k].null;
    const std::string value = null ? "" : BoundParam(o, bound[k], sql);
    eq.push_back(null ? o.expr + " IS NULL" : o.expr + " = " + value);
    if (o.descending) {
      after.push_back(null ? o.expr + " IS NOT NULL" : o.expr + " < " + value);
    } else if (null) {
      after.push_back("FALSE");
    } else {
      after.push_back(o.nullable ? "(" + o.expr + " > " + value + " OR " + o.expr + " IS NULL)"
                                 : o.expr + " > " + value);
    }
  }
  if (bound.empty()) return "";
  std::string any;
  for (size_t k = 0; k <= bound.size(); ++k) {
    if (k == bound.size() && !inclusive) break;
    std::string all;
    for (size_t j = 0; j < k; ++j) all += (all.empty() ? "" : " AND ") + eq[j];
    if (k < bound.size()) all += (all.empty() ? "" : " AND ") + after[k];
    any += (any.empty() ? "(" : " OR (") + (all.empty() ? "TRUE" : all) + ")";
  }
  // The first item's bound on its own, so that the server can start from
  // it in an index.
  std::string lead;
  if (!bound[0].null) {
    const std::string& first = eq[0];
    const std::string value = first.substr(first.rfind(' ') + 1);
    lead = order_[0].expr + (order_[0].descending ? " <= " : " >= ") + value;
    if (order_[0].nullable && !order_[0].descending && !values_only) {
      lead += " OR " + order_[0].expr + " IS NULL";
    }
    lead = "(" + lead + ") AND ";
  }
  return " WHERE " + lead + "(" + any + ")";
}

void PgWalk::Fetch(const pdx::Record& bound, bool inclusive, size_t rows) {
  at_ = 0;
  page_rows_ = std::min(kMaxPageRows, rows * 4);
  if (inclusive && table_->RecallSeek(signature_, bound, &page_, &last_, &more_)) {
    SkipDeleted();
    return;
  }
  table_->Evict();
  page_.clear();
  // From a value of a first item that may be NULL, the rows with values
  // (a condition the server meets through an index), then, when they fall
  // short, those with NULL there, which sort after every value.
  const bool split =
      !bound.empty() && !bound[0].null && order_[0].nullable && !order_[0].descending;
  Sql sql;
  sql.text = Condition(bound, inclusive, split, &sql);
  size_t got = Query(sql, rows, &page_);
  if (split && got < rows) {
    Sql nulls;
    nulls.text = " WHERE " + order_[0].expr + " IS NULL";
    got += Query(nulls, rows - got, &page_);
  }
  more_ = got == rows;
  if (inclusive) table_->RememberSeek(signature_, bound, page_, last_, more_);
  SkipDeleted();
}

size_t PgWalk::Query(const Sql& where, size_t rows, std::vector<int>* page) {
  std::string order;
  for (const OrderItem& o : order_) {
    order += (order.empty() ? " ORDER BY " : ", ") + o.expr + (o.descending ? " DESC" : "");
  }
  const std::string sql = "SELECT " + table_->select_list() + " FROM " + table_->rel() +
                          where.text + order + " LIMIT " + std::to_string(rows);
  pgsql::Result r = ServerCall([&] { return table_->db().Exec(sql, where.params); });
  std::vector<int> slots = table_->TakeRows(r, order_, &last_);
  page->insert(page->end(), slots.begin(), slots.end());
  return static_cast<size_t>(r.rows());
}

void PgWalk::SkipDeleted() {
  for (;;) {
    while (at_ < page_.size() && table_->Deleted(page_[at_])) ++at_;
    if (at_ < page_.size() || !more_) return;
    pdx::Record last = last_;
    Fetch(last, false, page_rows_);
  }
}

bool PgWalk::Valid() {
  SkipDeleted();
  return at_ < page_.size();
}

void PgWalk::Next() {
  if (at_ < page_.size()) ++at_;
  SkipDeleted();
}

pdx::RecordId PgWalk::record() {
  return Valid() ? pdx::RecordId{1, page_[at_]} : pdx::RecordId{};
}

int PgWalk::ComparePrefix(const pdx::Record& prefix) {
  const int slot = page_[at_];
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (int c = CompareValues(table_->OrderValue(slot, order_[k]), prefix[k]); c != 0) return c;
  }
  return 0;
}

void PgWalk::After(int slot) {
  pdx::Record bound;
  for (const OrderItem& o : order_) bound.push_back(table_->OrderValue(slot, o));
  Fetch(bound, false, kFirstPageRows);
}

// ---- PgTable ----

PgTable::PgTable(std::shared_ptr<pgsql::Connection> db, pgsql::TableShape shape, bool writable)
    : db_(std::move(db)),
      name_(shape.name),
      rel_(db_->QualifiedName(shape.name)),
      writable_(writable),
      key_fields_(shape.key_fields) {
  for (pdx::FieldDef& f : shape.fields) {
    columns_.push_back(db_->QuoteIdentifier(f.name));
    column_list_ += (column_list_.empty() ? "" : ", ") + columns_.back();
    f.name = text::NameToCp1251(f.name);
    fields_.push_back(std::move(f));
  }
  select_list_ = column_list_ + (key_fields_ == 0 ? ", ctid" : "");
  for (pdx::IndexDef& d : shape.indexes) {
    d.name = text::NameToCp1251(d.name);
    for (std::string& f : d.fields) f = text::NameToCp1251(f);
    indexes_.push_back(std::move(d));
  }
  chain_ = std::make_unique<PgWalk>(this, KeyOrder(), std::vector<int>{});
  std::vector<int> key_positions;
  for (int k = 0; k < key_fields_; ++k) key_positions.push_back(k);
  seek_ = std::make_unique<PgWalk>(this, KeyOrder(), key_positions);
}

int PgTable::FieldIndex(const std::string& name) const {
  for (size_t k = 0; k < fields_.size(); ++k) {
    if (fields_[k].name == name) return static_cast<int>(k);
  }
  for (size_t k = 0; k < fields_.size(); ++k) {
    if (text::SameText(fields_[k].name, name)) return static_cast<int>(k);
  }
  return -1;
}

std::vector<OrderItem> PgTable::KeyOrder() const {
  std::vector<OrderItem> order;
  for (int k = 0; k < key_fields_; ++k) order.push_back({column(k), k, false, false});
  if (key_fields_ == 0) order.push_back({"ctid", -1, false, false});
  return order;
}

uint32_t PgTable::record_count() const {
  if (count_ < 0) {
    count_ = std::stoll(
        ServerCall([&] { return db_->Exec("SELECT count(*) FROM " + rel_).text(0, 0); }));
  }
  return static_cast<uint32_t>(std::max<int64_t>(0, count_ + count_change_));
}

pdx::RecordId PgTable::First() {
  chain_->First();
  return chain_->record();
}

pdx::RecordId PgTable::Next(pdx::RecordId id) {
  if (chain_->Valid() && chain_->record() == id) {
    chain_->Next();
  } else {
    chain_->After(SlotOf(id));
  }
  return chain_->record();
}

pdx::RecordId PgTable::SeekKey(const pdx::Record& key) {
  seek_->Seek(key);
  return seek_->record();
}

std::unique_ptr<pdx::IndexCursor> PgTable::OpenIndex(const std::string& name) {
  if (name.empty()) {
    if (key_fields_ == 0) Refuse(pdx::ErrorKind::kNotFound, name_, "the table has no primary key");
    std::vector<int> positions;
    for (int k = 0; k < key_fields_; ++k) positions.push_back(k);
    return std::make_unique<PgWalk>(this, KeyOrder(), positions);
  }
  for (const pdx::IndexDef& d : indexes_) {
    if (!text::SameText(d.name, name)) continue;
    std::vector<OrderItem> order;
    std::vector<int> positions;
    for (const std::string& f : d.fields) {
      const int k = FieldIndex(f);
      positions.push_back(k);
      order.push_back({column(k), k, d.descending, k >= key_fields_});
    }
    for (const OrderItem& o : KeyOrder()) order.push_back(o);
    return std::make_unique<PgWalk>(this, std::move(order), std::move(positions));
  }
  Refuse(pdx::ErrorKind::kNotFound, name_, "no index " + text::Cp1251ToUtf8(name));
}

pgsql::Param PgTable::ServerText(int k, const pdx::Value& v) const {
  const pdx::FieldDef& f = fields_[static_cast<size_t>(k)];
  if (IsText(f) && !v.null)
    return pgsql::ToPostgresqlText(f, pdx::Value::Str(text::Cp1251ToUtf8(v.s)));
  return pgsql::ToPostgresqlText(f, v);
}

std::vector<int> PgTable::TakeRows(const pgsql::Result& r, const std::vector<OrderItem>& order,
                                   pdx::Record* last) {
  std::vector<int> slots;
  for (int i = 0; i < r.rows(); ++i) {
    pdx::Record values(fields_.size());
    for (size_t k = 0; k < fields_.size(); ++k) {
      values[k] = pgsql::FromPostgresqlText(fields_[k], r.at(i, static_cast<int>(k)));
      if (IsText(fields_[k]) && !values[k].null) values[k].s = text::Utf8ToCp1251(values[k].s);
    }
    pdx::Record key =
        key_fields_ > 0 ? pdx::Record(values.begin(), values.begin() + key_fields_)
                        : pdx::Record{pdx::Value::Str(r.text(i, static_cast<int>(fields_.size())))};
    auto [it, added] = by_key_.emplace(key, static_cast<int>(rows_.size()));
    if (added) {
      rows_.push_back(Row{key, {}, false, false, false});
    }
    const int slot = it->second;
    if (i + 1 == r.rows()) {
      last->clear();
      for (const OrderItem& o : order) {
        last->push_back(o.field < 0 ? key[0] : values[static_cast<size_t>(o.field)]);
      }
    }
    if (slot < 0) continue;  // the row's key was changed here: it is met at its new place
    Row& row = rows_[static_cast<size_t>(slot)];
    if (row.deleted) continue;
    if (!row.dirty) {
      if (!row.loaded) ++loaded_;
      row.values = std::move(values);
      row.loaded = true;
    }
    slots.push_back(slot);
  }
  return slots;
}

pdx::Value PgTable::OrderValue(int slot, const OrderItem& item) const {
  const Row& row = rows_[static_cast<size_t>(slot)];
  if (item.field < 0) return row.key.empty() ? pdx::Value::Null() : row.key[0];
  // A key field's value is known without the row's values, which may have
  // been let go.
  if (item.field < key_fields_) return row.key[static_cast<size_t>(item.field)];
  return row.values[static_cast<size_t>(item.field)];
}

bool PgTable::RecallSeek(const std::string& signature, const pdx::Record& bound,
                         std::vector<int>* page, pdx::Record* last, bool* more) const {
  const SeekMemo& m = seek_memo_;
  if (!m.valid || m.signature != signature || !(m.bound == bound)) return false;
  *page = m.page;
  *last = m.last;
  *more = m.more;
  return true;
}

void PgTable::RememberSeek(const std::string& signature, const pdx::Record& bound,
                           const std::vector<int>& page, const pdx::Record& last, bool more) {
  seek_memo_ = SeekMemo{true, signature, bound, last, page, more};
}

void PgTable::Evict() {
  if (loaded_ <= kCachedRows) return;
  std::set<int> kept(seek_memo_.page.begin(), seek_memo_.page.end());
  for (PgWalk* w : walks_) kept.insert(w->page().begin(), w->page().end());
  for (size_t k = 0; k < rows_.size(); ++k) {
    Row& row = rows_[k];
    // A row added to a table without a key has nothing to be read again by.
    if (!row.loaded || row.dirty || row.key.empty() || kept.count(static_cast<int>(k)) > 0) {
      continue;
    }
    row.loaded = false;
    pdx::Record().swap(row.values);
    --loaded_;
  }
}

int PgTable::SlotOf(pdx::RecordId id) const {
  if (!id.valid() || id.slot < 0 || static_cast<size_t>(id.slot) >= rows_.size()) {
    Refuse(pdx::ErrorKind::kNotFound, name_, "no such record");
  }
  return id.slot;
}

void PgTable::WhereKey(const pdx::Record& key, Sql* sql) const {
  std::string where;
  if (key_fields_ == 0) {
    where = "ctid = " + sql->Param(key[0].s) + "::tid";
  } else {
    for (int k = 0; k < key_fields_; ++k) {
      where += (k ? " AND " : "") + column(k) + " = " +
               sql->Param(ServerText(k, key[static_cast<size_t>(k)]));
    }
  }
  sql->text += " WHERE " + where;
}

PgTable::Row& PgTable::Loaded(pdx::RecordId id) {
  Row& row = rows_[static_cast<size_t>(SlotOf(id))];
  if (row.deleted) Refuse(pdx::ErrorKind::kNotFound, name_, "the record was deleted");
  if (row.loaded) return row;
  Sql sql;
  sql.text = "SELECT " + select_list_ + " FROM " + rel_;
  WhereKey(row.key, &sql);
  pgsql::Result r = ServerCall([&] { return db_->Exec(sql.text, sql.params); });
  if (r.rows() == 0) Refuse(pdx::ErrorKind::kNotFound, name_, "the record is no longer there");
  pdx::Record last;
  TakeRows(r, KeyOrder(), &last);
  return row;
}

void PgTable::ReadInto(pdx::RecordId id, pdx::Record* out) {
  const Row& row = Loaded(id);
  out->resize(row.values.size());
  std::copy(row.values.begin(), row.values.end(), out->begin());
}

pdx::Value PgTable::ReadField(pdx::RecordId id, int field) {
  return Loaded(id).values[static_cast<size_t>(field)];
}

// ---- Changes ----

pdx::Record PgTable::KeyOf(const pdx::Record& values) const {
  return pdx::Record(values.begin(), values.begin() + key_fields_);
}

void PgTable::RequireWritable() const {
  if (!writable_) Refuse(pdx::ErrorKind::kInvalid, name_, "the table is open for reading only");
}

void PgTable::RequireKey() const {
  if (key_fields_ == 0) {
    Refuse(pdx::ErrorKind::kUnsupported, name_,
           "a table without a primary key on a PostgreSQL server: its records cannot be "
           "changed or deleted here");
  }
}

pdx::RecordId PgTable::Append(const pdx::Record& values) {
  RequireWritable();
  seek_memo_.valid = false;
  pdx::Record stored = values;
  stored.resize(fields_.size());
  for (size_t k = 0; k < fields_.size(); ++k) {
    if (fields_[k].type != pdx::FieldType::kAutoInc || !stored[k].null) continue;
    // The server's next number, now: the record is read back with it.
    stored[k] = pdx::Value::Int(std::stoll(ServerCall([&] {
      return db_
          ->Exec("SELECT nextval(pg_get_serial_sequence($1, $2))",
                 {rel_, text::Cp1251ToUtf8(fields_[k].name)})
          .text(0, 0);
    })));
  }
  Sql sql;
  std::string values_list;
  for (size_t k = 0; k < fields_.size(); ++k) {
    values_list += (k ? ", " : "") + sql.Param(ServerText(static_cast<int>(k), stored[k]));
  }
  pdx::Record key;
  if (key_fields_ > 0) {
    key = KeyOf(stored);
    auto it = by_key_.find(key);
    if (it != by_key_.end() && it->second >= 0 && !rows_[static_cast<size_t>(it->second)].deleted) {
      Refuse(pdx::ErrorKind::kKeyViolation, name_, "key violation");
    }
  }
  sql.text = "INSERT INTO " + rel_ + " (" + column_list_ + ") VALUES (" + values_list + ")";
  batch_.push_back({std::move(sql.text), std::move(sql.params)});
  const int slot = static_cast<int>(rows_.size());
  rows_.push_back(Row{key, std::move(stored), true, true, false});
  ++loaded_;
  if (key_fields_ > 0) by_key_[key] = slot;
  ++count_change_;
  return IdOf(slot);
}

pdx::RecordId PgTable::Update(pdx::RecordId id, const pdx::Record& values) {
  RequireWritable();
  seek_memo_.valid = false;
  RequireKey();
  Row& row = Loaded(id);
  pdx::Record stored = values;
  stored.resize(fields_.size());
  const pdx::Record key = KeyOf(stored);
  if (!(key == row.key)) {
    auto it = by_key_.find(key);
    if (it != by_key_.end() && it->second >= 0 && !rows_[static_cast<size_t>(it->second)].deleted) {
      Refuse(pdx::ErrorKind::kKeyViolation, name_, "key violation");
    }
  }
  Sql sql;
  std::string set;
  for (size_t k = 0; k < fields_.size(); ++k) {
    set += (k ? ", " : "") + columns_[k] + " = " +
           sql.Param(ServerText(static_cast<int>(k), stored[k]));
  }
  sql.text = "UPDATE " + rel_ + " SET " + set;
  WhereKey(row.key, &sql);
  batch_.push_back({std::move(sql.text), std::move(sql.params)});
  if (!(key == row.key)) {
    by_key_[row.key] = -1;
    by_key_[key] = id.slot;
    row.key = key;
  }
  row.values = std::move(stored);
  row.dirty = true;
  return id;
}

pdx::RecordId PgTable::Delete(pdx::RecordId id) {
  RequireWritable();
  seek_memo_.valid = false;
  RequireKey();
  Row& row = Loaded(id);
  pdx::RecordId next = Next(id);
  Sql sql;
  sql.text = "DELETE FROM " + rel_;
  WhereKey(row.key, &sql);
  batch_.push_back({std::move(sql.text), std::move(sql.params)});
  row.deleted = true;
  row.dirty = true;
  --count_change_;
  return next;
}

void PgTable::Flush() {
  if (batch_.empty()) return;
  std::vector<pgsql::Connection::Statement> batch = std::move(batch_);
  batch_.clear();
  try {
    ServerCall([&] { db_->ExecBatch(batch); });
  } catch (...) {
    // Nothing of the batch was written: what was read goes too, so that
    // the rows are read again as the server has them.
    seek_memo_.valid = false;
    for (Row& row : rows_) {
      row.loaded = row.dirty = false;
      pdx::Record().swap(row.values);
    }
    for (auto it = by_key_.begin(); it != by_key_.end();) {
      it = it->second < 0 ? by_key_.erase(it) : std::next(it);
    }
    loaded_ = 0;
    count_ = -1;
    count_change_ = 0;
    throw;
  }
  for (Row& row : rows_) row.dirty = false;
  for (auto it = by_key_.begin(); it != by_key_.end();) {
    it = it->second < 0 ? by_key_.erase(it) : std::next(it);
  }
  if (count_ >= 0) count_ += count_change_;
  count_change_ = 0;
}

// ---- The driver ----

class Postgresql final : public Driver {
 public:
  std::string FileName(const std::string& table_name) const override {
    std::string name = pdx::TableFileName(table_name);
    if (name.size() > 3 && text::SameText(name.substr(name.size() - 3), ".DB")) {
      name.resize(name.size() - 3);
    }
    return name;
  }
  std::unique_ptr<TableStorage> Open(const std::string& location, const std::string& table,
                                     bool writable, pdx::Env*) override {
    return ServerCall([&] {
      std::shared_ptr<pgsql::Connection> db = Connect(location);
      return std::make_unique<PgTable>(db, pgsql::ReadTableShape(*db, Find(*db, table)), writable);
    });
  }
  std::vector<pdx::FieldDef> ReadFields(const std::string& location, const std::string& table,
                                        pdx::Env* env) override {
    return Open(location, table, false, env)->fields();
  }
  std::vector<pdx::IndexDef> ListIndexes(const std::string& location, const std::string& table,
                                         pdx::Env* env) override {
    return Open(location, table, false, env)->ListIndexes();
  }
  void AddIndex(const std::string& location, const std::string& table, const pdx::IndexDef& def,
                pdx::Env*) override {
    ServerCall([&] {
      std::shared_ptr<pgsql::Connection> db = Connect(location);
      const std::string name = Find(*db, table);
      const std::string rel = db->QualifiedName(name);
      std::string columns;
      for (const std::string& f : def.fields) {
        columns += (columns.empty() ? "" : ", ") + db->QuoteIdentifier(text::Cp1251ToUtf8(f)) +
                   (def.descending && !def.primary ? " DESC" : "");
      }
      if (def.primary) {
        db->Exec("ALTER TABLE " + rel + " ADD PRIMARY KEY (" + columns + ")");
        return;
      }
      const std::string index =
          db->QuoteIdentifier(pgsql::ServerIndexName(name, text::Cp1251ToUtf8(def.name)));
      db->Begin();
      try {
        db->Exec(std::string("CREATE ") + (def.unique ? "UNIQUE " : "") + "INDEX " + index +
                 " ON " + rel + " (" + columns + ")");
        if (def.case_insensitive) {
          db->Exec("COMMENT ON INDEX " + db->QuoteIdentifier(db->alias().schema) + "." + index +
                   " IS '" + pgsql::kCaseInsensitiveComment + "'");
        }
        db->Commit();
      } catch (...) {
        db->Rollback();
        throw;
      }
    });
  }
  void DeleteIndex(const std::string& location, const std::string& table, const std::string& name,
                   pdx::Env*) override {
    ServerCall([&] {
      std::shared_ptr<pgsql::Connection> db = Connect(location);
      const std::string t = Find(*db, table);
      db->Exec("DROP INDEX " + db->QuoteIdentifier(db->alias().schema) + "." +
               db->QuoteIdentifier(pgsql::ServerIndexName(t, text::Cp1251ToUtf8(name))));
    });
  }
  // The server keeps its tables whole: nothing to verify, no alteration of
  // another program to wait for (its transaction holds the table).
  void Verify(const std::string&, const std::string&, pdx::Env*) override {}
  void RefuseUnderAlteration(const std::string&, const std::string&, pdx::Env*) override {}
  void ExecuteSql(const std::string& location, const std::string&, pdx::Env*) override {
    throw pdx::EngineError(
        pdx::ErrorKind::kUnsupported,
        "PostgreSQL alias " + location + ": statements are not run on a database server");
  }

 private:
  // One connection for each alias's settings (an alias changed in the
  // configuration gets a connection of its own).
  std::shared_ptr<pgsql::Connection> Connect(const std::string& alias) {
    const pdx::PostgresqlAlias settings = pdx::PostgresqlAliasOf(alias);
    const std::string key = text::UpperCaseAscii(alias) + '\n' + settings.host + '\n' +
                            settings.port + '\n' + settings.dbname + '\n' + settings.user + '\n' +
                            settings.schema;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(key);
    if (it != connections_.end()) return it->second;
    std::shared_ptr<pgsql::Connection> db = pgsql::Connection::Open(settings);
    connections_[key] = db;
    return db;
  }
  static std::string Find(pgsql::Connection& db, const std::string& table) {
    std::optional<std::string> name = pgsql::FindTable(db, table);
    if (!name) {
      throw pdx::EngineError(
          pdx::ErrorKind::kNotFound,
          text::NameToCp1251("PostgreSQL alias " + db.alias().name + ": no table " + table));
    }
    return *name;
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<pgsql::Connection>> connections_;
};

}  // namespace

Driver& PostgresqlDriver() {
  static Postgresql driver;
  return driver;
}

}  // namespace db
