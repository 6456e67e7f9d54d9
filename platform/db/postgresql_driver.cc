#include "platform/db/postgresql_driver.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/db/postgresql_turns.h"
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
// Rows a detail's range asks for at most once its master has been seen to
// walk in the detail's order: the ranges of the next masters come from the
// same rows (see PgTable::RecallSeek).
constexpr size_t kStreamRows = 8192;
// Rows written by one statement of a batch (see PgTable::Flush).
constexpr size_t kRowsPerStatement = 1000;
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

// Whether values of type `t` are in the same order here (CompareValues)
// as on the server: numbers, dates and logicals are; text follows the
// server's collation, and a numeric may hold more than a double.
bool OrdersAsServer(pdx::FieldType t) {
  switch (t) {
    case pdx::FieldType::kShort:
    case pdx::FieldType::kLong:
    case pdx::FieldType::kAutoInc:
    case pdx::FieldType::kNumber:
    case pdx::FieldType::kDate:
    case pdx::FieldType::kLogical: return true;
    default: return false;
  }
}

// Two values of an ascending item as the server orders them: NULL after
// every value.
int ServerOrder(const pdx::Value& a, const pdx::Value& b) {
  if (a.null || b.null) return a.null == b.null ? 0 : (a.null ? 1 : -1);
  return CompareValues(a, b);
}

// `text` as a JSON string, its quotes included.
void AppendJsonString(std::string* out, const std::string& text) {
  out->push_back('"');
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (u < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out->append("\\u00");
      out->push_back(kHex[u >> 4]);
      out->push_back(kHex[u & 15]);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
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

// Slots of rows, in a walk's order; shared by the walks that stand in it
// and the table's seek memo.
using Page = std::shared_ptr<const std::vector<int>>;

// A walk in the order of `order` (an index's fields then the key's, which
// makes every row's place unique), page by page.
class PgWalk final : public pdx::IndexCursor {
 public:
  PgWalk(PgTable* table, std::vector<OrderItem> order, std::vector<int> positions);
  ~PgWalk() override;

  void First() override { Fetch({}, true, kFirstPageRows); }
  void Seek(const pdx::Record& prefix) override { Fetch(prefix, true, kFirstPageRows); }
  // Lets go of the page (its rows' values are gone).
  void Drop();
  bool Valid() override;
  void Next() override;
  pdx::RecordId record() override;
  int ComparePrefix(const pdx::Record& prefix) override;
  const std::vector<int>& field_positions() const override { return positions_; }

  // Puts the walk on the row that follows `slot` (read by its id).
  void After(int slot);
  const std::vector<int>& page() const;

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
  Page page_;  // null: none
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
  std::vector<pdx::IndexDef> ListIndexes() override;
  void TrimCache() override { Evict(); }
  bool ReadsCostRoundTrips() const override { return true; }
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
  // The rows of the last seek (or First) of a walk in the order
  // `signature`, kept until a change made here could move a row in or out
  // of them: a detail's range is sought for its master's move, for its
  // count and for its walk, and read once.  A seek from the same bound
  // stands at its first row (*at 0).  A seek from a later bound, when the
  // bound's items order here as on the server, stands at the bound's first
  // row when the rows read reach past it: a master that walks in the
  // detail's order has the ranges of its next records served from rows
  // already read, and once it has been, a seek past them asks for more
  // rows at once (*rows, up to kStreamRows), so that the detail's rows come
  // in long pages, not a query per master record.
  bool RecallSeek(const std::string& signature, const std::vector<OrderItem>& order,
                  const pdx::Record& bound, Page* page, size_t* at, pdx::Record* last, bool* more,
                  size_t* rows);
  void RememberSeek(const std::string& signature, const std::vector<OrderItem>& order,
                    const pdx::Record& bound, Page page, const pdx::Record& last, bool more,
                    size_t rows);

 private:
  // A change held until the batch is written.
  struct Change {
    enum class Kind { kInsert, kUpdate, kDelete } kind;
    pdx::Record key;     // the row's key on the server (update, delete)
    pdx::Record values;  // insert, update
  };
  // The statements of the batch of changes `changes`.
  std::vector<pgsql::Connection::Statement> Statements(const std::vector<Change>& changes) const;
  // The rows of `changes` [from, to) as a JSON array of objects, each
  // value the server's text of it (key fields only: `key_only`).
  std::string JsonRows(const std::vector<Change>& changes, size_t from, size_t to,
                       bool key_only) const;
  // Whether the row's order values the seek memo's order reads differ.
  bool MovesInMemo(const pdx::Record& before, const pdx::Record& after) const;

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
  std::vector<std::string> names_;     // as the server spells them (UTF-8)
  std::string column_list_;            // the columns, quoted
  std::string select_list_;            // the same, with the ctid in a table without a key
  int key_fields_;
  std::vector<pdx::IndexDef> indexes_;
  std::vector<Row> rows_;
  std::map<pdx::Record, int, RecordLess> by_key_;  // -1: a key a row was changed away from
  size_t loaded_ = 0;
  // So that the work of a batch and of an eviction goes with what changed
  // and what is held, not with every row ever met: the slots of the rows
  // loaded (each once), of the rows changed since the last batch, and the
  // keys changed away from since then.
  std::vector<int> loaded_slots_;
  std::vector<int> dirty_slots_;
  std::vector<pdx::Record> moved_from_;
  std::vector<char> kept_;         // Evict's marks, all clear between calls
  std::set<PgWalk*> walks_;        // before the walks below, which leave it when they go
  std::unique_ptr<PgWalk> chain_;  // the table's own order
  std::unique_ptr<PgWalk> seek_;   // SeekKey's
  std::vector<Change> batch_;
  struct SeekMemo {
    bool valid = false;
    std::string signature;
    std::vector<int> fields;  // of the order's items
    pdx::Record bound, last;
    Page page;
    bool more = false;
    size_t rows = 0;  // asked for
    size_t hits = 0;  // later bounds served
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
  if (inclusive &&
      table_->RecallSeek(signature_, order_, bound, &page_, &at_, &last_, &more_, &rows)) {
    page_rows_ = kMaxPageRows;
    SkipDeleted();
    return;
  }
  page_rows_ = std::min(kMaxPageRows, rows * 4);
  table_->Evict();
  auto page = std::make_shared<std::vector<int>>();
  // From a value of a first item that may be NULL, the rows with values
  // (a condition the server meets through an index), then, when they fall
  // short, those with NULL there, which sort after every value.
  const bool split =
      !bound.empty() && !bound[0].null && order_[0].nullable && !order_[0].descending;
  Sql sql;
  sql.text = Condition(bound, inclusive, split, &sql);
  size_t got = Query(sql, rows, page.get());
  if (split && got < rows) {
    Sql nulls;
    nulls.text = " WHERE " + order_[0].expr + " IS NULL";
    got += Query(nulls, rows - got, page.get());
  }
  page_ = std::move(page);
  more_ = got == rows;
  if (inclusive) table_->RememberSeek(signature_, order_, bound, page_, last_, more_, rows);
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

const std::vector<int>& PgWalk::page() const {
  static const std::vector<int> kNone;
  return page_ ? *page_ : kNone;
}

void PgWalk::Drop() {
  page_.reset();
  at_ = 0;
  more_ = false;
}

void PgWalk::SkipDeleted() {
  for (;;) {
    const std::vector<int>& page = this->page();
    while (at_ < page.size() && table_->Deleted(page[at_])) ++at_;
    if (at_ < page.size() || !more_) return;
    pdx::Record last = last_;
    Fetch(last, false, page_rows_);
  }
}

bool PgWalk::Valid() {
  SkipDeleted();
  return at_ < page().size();
}

void PgWalk::Next() {
  if (at_ < page().size()) ++at_;
  SkipDeleted();
}

pdx::RecordId PgWalk::record() {
  return Valid() ? pdx::RecordId{1, page()[at_]} : pdx::RecordId{};
}

int PgWalk::ComparePrefix(const pdx::Record& prefix) {
  const int slot = page()[at_];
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
    names_.push_back(f.name);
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

// The primary key first, as the Paradox driver lists it.
std::vector<pdx::IndexDef> PgTable::ListIndexes() {
  std::vector<pdx::IndexDef> out;
  if (key_fields_ > 0) {
    pdx::IndexDef key;
    key.primary = key.unique = true;
    for (int k = 0; k < key_fields_; ++k)
      key.fields.push_back(fields_[static_cast<size_t>(k)].name);
    out.push_back(std::move(key));
  }
  out.insert(out.end(), indexes_.begin(), indexes_.end());
  return out;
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
      if (!row.loaded) {
        ++loaded_;
        loaded_slots_.push_back(slot);
      }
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

bool PgTable::RecallSeek(const std::string& signature, const std::vector<OrderItem>& order,
                         const pdx::Record& bound, Page* page, size_t* at, pdx::Record* last,
                         bool* more, size_t* rows) {
  SeekMemo& m = seek_memo_;
  if (!m.valid || m.signature != signature || m.page == nullptr) return false;
  auto served = [&](size_t from) {
    *page = m.page;
    *at = from;
    *last = m.last;
    *more = m.more;
    return true;
  };
  if (m.bound == bound) return served(0);
  // A later bound of the same items, each ascending and ordered here as on
  // the server.
  if (bound.empty() || bound.size() != m.bound.size() || bound.size() > order.size()) return false;
  for (size_t k = 0; k < bound.size(); ++k) {
    const OrderItem& o = order[k];
    if (o.field < 0 || o.descending || bound[k].null ||
        !OrdersAsServer(fields_[static_cast<size_t>(o.field)].type)) {
      return false;
    }
  }
  auto compare = [&](const pdx::Record& a, const pdx::Record& b) {
    for (size_t k = 0; k < bound.size(); ++k) {
      if (int c = ServerOrder(a[k], b[k]); c != 0) return c;
    }
    return 0;
  };
  if (compare(bound, m.bound) <= 0) return false;
  // Every row of the bound's range is among those read when a row after
  // the range was read, or the rows read go to the end.
  if (m.more && (m.last.size() < bound.size() || compare(bound, m.last) >= 0)) {
    if (m.hits > 0) *rows = std::min(std::max(m.rows, kFirstPageRows) * 4, kStreamRows);
    return false;
  }
  ++m.hits;
  // The bound's first row: the rows read are in the server's order.
  const std::vector<int>& slots = *m.page;
  size_t lo = 0, hi = slots.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    int c = 0;
    for (size_t k = 0; k < bound.size() && c == 0; ++k) {
      c = ServerOrder(OrderValue(slots[mid], order[k]), bound[k]);
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return served(lo);
}

void PgTable::RememberSeek(const std::string& signature, const std::vector<OrderItem>& order,
                           const pdx::Record& bound, Page page, const pdx::Record& last, bool more,
                           size_t rows) {
  std::vector<int> fields;
  for (const OrderItem& o : order) fields.push_back(o.field);
  seek_memo_ =
      SeekMemo{true, signature, std::move(fields), bound, last, std::move(page), more, rows, 0};
}

bool PgTable::MovesInMemo(const pdx::Record& before, const pdx::Record& after) const {
  if (!seek_memo_.valid) return false;
  for (int k : seek_memo_.fields) {
    // The ctid of a row does not change by its values here.
    if (k < 0) continue;
    const size_t f = static_cast<size_t>(k);
    if (f >= before.size() || f >= after.size() || !(before[f] == after[f])) return true;
  }
  return false;
}

void PgTable::Evict() {
  if (loaded_ <= kCachedRows) return;
  kept_.resize(rows_.size());
  auto mark = [&](const std::vector<int>& page, char on) {
    for (int slot : page) kept_[static_cast<size_t>(slot)] = on;
  };
  if (seek_memo_.page != nullptr) mark(*seek_memo_.page, 1);
  for (PgWalk* w : walks_) mark(w->page(), 1);
  std::vector<int> still;
  for (int slot : loaded_slots_) {
    Row& row = rows_[static_cast<size_t>(slot)];
    if (!row.loaded) continue;
    // A row added to a table without a key has nothing to be read again by.
    if (row.dirty || row.key.empty() || kept_[static_cast<size_t>(slot)]) {
      still.push_back(slot);
      continue;
    }
    row.loaded = false;
    pdx::Record().swap(row.values);
    --loaded_;
  }
  loaded_slots_ = std::move(still);
  if (seek_memo_.page != nullptr) mark(*seek_memo_.page, 0);
  for (PgWalk* w : walks_) mark(w->page(), 0);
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
  pdx::Record key;
  if (key_fields_ > 0) {
    key = KeyOf(stored);
    auto it = by_key_.find(key);
    if (it != by_key_.end() && it->second >= 0 && !rows_[static_cast<size_t>(it->second)].deleted) {
      Refuse(pdx::ErrorKind::kKeyViolation, name_, "key violation");
    }
  }
  batch_.push_back({Change::Kind::kInsert, {}, stored});
  const int slot = static_cast<int>(rows_.size());
  rows_.push_back(Row{key, std::move(stored), true, true, false});
  ++loaded_;
  loaded_slots_.push_back(slot);
  dirty_slots_.push_back(slot);
  if (key_fields_ > 0) by_key_[key] = slot;
  ++count_change_;
  return IdOf(slot);
}

pdx::RecordId PgTable::Update(pdx::RecordId id, const pdx::Record& values) {
  RequireWritable();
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
  // The rows the seek memo holds stay in their order unless this one moves.
  if (!(key == row.key) || MovesInMemo(row.values, stored)) seek_memo_.valid = false;
  batch_.push_back({Change::Kind::kUpdate, row.key, stored});
  if (!(key == row.key)) {
    by_key_[row.key] = -1;
    moved_from_.push_back(row.key);
    by_key_[key] = id.slot;
    row.key = key;
  }
  row.values = std::move(stored);
  if (!row.dirty) dirty_slots_.push_back(id.slot);
  row.dirty = true;
  return id;
}

pdx::RecordId PgTable::Delete(pdx::RecordId id) {
  RequireWritable();
  seek_memo_.valid = false;
  RequireKey();
  Row& row = Loaded(id);
  pdx::RecordId next = Next(id);
  batch_.push_back({Change::Kind::kDelete, row.key, {}});
  row.deleted = true;
  if (!row.dirty) dirty_slots_.push_back(id.slot);
  row.dirty = true;
  --count_change_;
  return next;
}

std::string PgTable::JsonRows(const std::vector<Change>& changes, size_t from, size_t to,
                              bool key_only) const {
  std::string json = "[";
  const size_t n = key_only ? static_cast<size_t>(key_fields_) : fields_.size();
  for (size_t c = from; c < to; ++c) {
    const Change& ch = changes[c];
    const pdx::Record& values = key_only ? ch.key : ch.values;
    json += c > from ? ",{" : "{";
    for (size_t k = 0; k < n; ++k) {
      if (k > 0) json += ',';
      AppendJsonString(&json, names_[k]);
      json += ':';
      const pgsql::Param text = ServerText(static_cast<int>(k), values[k]);
      if (text) {
        AppendJsonString(&json, *text);
      } else {
        json += "null";
      }
    }
    json += '}';
  }
  return json + "]";
}

// Each run of changes of one kind is sent as few statements, each of up to
// kRowsPerStatement rows given as one JSON parameter that the server reads
// into the table's row type (json_populate_recordset: each value through
// its column's input, as a parameter would be): a set-based INSERT, UPDATE
// ... FROM or DELETE ... USING, not a statement per row.  A run of updates
// stops before a key it already holds (the rows of one statement must be
// distinct), and an update that changes a key is a statement of its own.
// The order of the runs is the order of the changes.
std::vector<pgsql::Connection::Statement> PgTable::Statements(
    const std::vector<Change>& changes) const {
  std::vector<pgsql::Connection::Statement> out;
  const std::string rows = "json_populate_recordset(NULL::" + rel_ + ", $1::json) AS v";
  std::string match;
  for (int k = 0; k < key_fields_; ++k) {
    match += (k ? " AND t." : "t.") + column(k) + " = v." + column(k);
  }
  std::string set;
  for (size_t k = 0; k < fields_.size(); ++k) {
    set += (k ? ", " : "") + columns_[k] + " = v." + columns_[k];
  }
  for (size_t at = 0; at < changes.size();) {
    const Change& first = changes[at];
    const bool moves_key =
        first.kind == Change::Kind::kUpdate && !(KeyOf(first.values) == first.key);
    if (moves_key) {
      Sql sql;
      std::string assign;
      for (size_t k = 0; k < fields_.size(); ++k) {
        assign += (k ? ", " : "") + columns_[k] + " = " +
                  sql.Param(ServerText(static_cast<int>(k), first.values[k]));
      }
      sql.text = "UPDATE " + rel_ + " SET " + assign;
      WhereKey(first.key, &sql);
      out.push_back({std::move(sql.text), std::move(sql.params)});
      ++at;
      continue;
    }
    size_t end = at + 1;
    std::set<pdx::Record, RecordLess> keys;
    if (first.kind == Change::Kind::kUpdate) keys.insert(first.key);
    while (end < changes.size() && end - at < kRowsPerStatement &&
           changes[end].kind == first.kind) {
      const Change& next = changes[end];
      if (next.kind == Change::Kind::kUpdate &&
          (!(KeyOf(next.values) == next.key) || !keys.insert(next.key).second)) {
        break;
      }
      ++end;
    }
    std::string sql;
    switch (first.kind) {
      case Change::Kind::kInsert:
        sql = "INSERT INTO " + rel_ + " (" + column_list_ + ") SELECT " + column_list_ + " FROM " +
              rows;
        break;
      case Change::Kind::kUpdate:
        sql = "UPDATE " + rel_ + " AS t SET " + set + " FROM " + rows + " WHERE " + match;
        break;
      case Change::Kind::kDelete:
        sql = "DELETE FROM " + rel_ + " AS t USING " + rows + " WHERE " + match;
        break;
    }
    out.push_back(
        {std::move(sql), {JsonRows(changes, at, end, first.kind == Change::Kind::kDelete)}});
    at = end;
  }
  return out;
}

void PgTable::Flush() {
  if (batch_.empty()) return;
  std::vector<Change> changes = std::move(batch_);
  batch_.clear();
  try {
    ServerCall([&] { db_->ExecBatch(Statements(changes)); });
  } catch (...) {
    // Nothing of the batch was written: what was read goes too, so that
    // the rows are read again as the server has them.
    seek_memo_.valid = false;
    for (PgWalk* w : walks_) w->Drop();
    for (Row& row : rows_) {
      row.loaded = row.dirty = false;
      pdx::Record().swap(row.values);
    }
    for (auto it = by_key_.begin(); it != by_key_.end();) {
      it = it->second < 0 ? by_key_.erase(it) : std::next(it);
    }
    loaded_ = 0;
    loaded_slots_.clear();
    dirty_slots_.clear();
    moved_from_.clear();
    count_ = -1;
    count_change_ = 0;
    throw;
  }
  for (int slot : dirty_slots_) rows_[static_cast<size_t>(slot)].dirty = false;
  dirty_slots_.clear();
  for (const pdx::Record& key : moved_from_) {
    auto it = by_key_.find(key);
    if (it != by_key_.end() && it->second < 0) by_key_.erase(it);
  }
  moved_from_.clear();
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
  TableTurns* Turns() override {
    std::call_once(turns_made_, [this] {
      turns_ = MakePostgresqlTurns([this](const std::string& alias) { return Connect(alias); });
    });
    return turns_.get();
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
    // A connection that broke serves the tables opened on it no more (they
    // raise its error); tables opened from now on get a new one.
    if (it != connections_.end() && !it->second->Broken()) return it->second;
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
  std::once_flag turns_made_;
  std::unique_ptr<TableTurns> turns_;
};

}  // namespace

Driver& PostgresqlDriver() {
  static Postgresql driver;
  return driver;
}

}  // namespace db
