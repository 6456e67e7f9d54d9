#include "platform/db/table.h"

#include <cstdint>
#include <limits>

#include "platform/db/database_error.h"
#include "platform/db/field_names.h"
#include "platform/db/value_convert.h"
#include "platform/engine/index.h"

namespace db {

// ---- Master-detail ----

// The master's values for the leading index fields; *empty when the master
// has no record or a value no detail record can hold.
bool TTable::MasterKey(pdx::Record* key, bool* empty) {
  TDataSet* master = master_source_ != nullptr ? master_source_->DataSet() : nullptr;
  const std::vector<std::string>& names = MasterNames();
  if (master == nullptr || !master->Active() || names.empty()) return false;
  *empty = master->IsEmpty();
  key->clear();
  if (*empty) return true;
  const std::vector<int>& positions = cursor_->field_positions();
  if (names.size() > positions.size()) {
    DatabaseError("Table '%s' has no index over its master fields", table_name_);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const pdx::FieldDef& f = table_->fields()[static_cast<size_t>(positions[i])];
    pdx::Value v;
    if (!FromVariant(f, master->FieldByName(names[i])->Value(), &v)) {
      *empty = true;
      return true;
    }
    key->push_back(std::move(v));
  }
  return true;
}

const std::vector<std::string>& TTable::MasterNames() {
  if (master_names_of_ != master_fields_) {
    master_names_ = SplitFieldNames(master_fields_);
    master_names_of_ = master_fields_;
  }
  return master_names_;
}

void TTable::SyncToMaster() {
  pdx::Record key;
  bool empty = false;
  if (!MasterKey(&key, &empty)) {
    range_ = Range::kNone;
  } else if (empty) {
    range_ = Range::kEmpty;
  } else {
    range_ = Range::kKey;
    range_key_ = std::move(key);
  }
}

void TTable::MasterChanged(MasterEvent event) {
  if (event == MasterEvent::kDetached) master_source_ = nullptr;
  if (!Active()) return;
  if (event == MasterEvent::kPosted) {
    pdx::Record key;
    bool empty = false;
    bool linked = MasterKey(&key, &empty);
    if (linked && !empty && range_ == Range::kKey && key == range_key_) return;
  }
  CheckBrowseMode();
  // A change of master source or fields may change the index walked.
  if (event == MasterEvent::kDetached || event == MasterEvent::kRelinked) OpenCursor();
  SyncToMaster();
  First();
}

// ---- Lookup ----

bool TTable::KeyEquals(pdx::RecordId id, const std::vector<int>& positions,
                       const pdx::Record& key) {
  for (size_t i = 0; i < positions.size(); ++i) {
    if (!(table_->ReadField(id, positions[i]) == key[i])) return false;
  }
  return true;
}

pdx::RecordId TTable::FindByKey(const std::vector<int>& positions, const pdx::Record& key) {
  // The primary key, when the lookup fields are its leading fields.
  bool primary = static_cast<int>(positions.size()) <= table_->key_fields();
  for (size_t i = 0; primary && i < positions.size(); ++i)
    primary = positions[i] == static_cast<int>(i);
  if (primary) {
    pdx::RecordId id = table_->SeekKey(key);
    return id.valid() && KeyEquals(id, positions, key) ? id : pdx::RecordId{};
  }
  // A secondary index that starts with them.
  if (!lookup_indexes_read_) {
    lookup_indexes_ = pdx::ListIndexes(table_->dir(), table_->name(), env_);
    lookup_indexes_read_ = true;
  }
  for (const pdx::IndexDef& d : lookup_indexes_) {
    if (d.primary || d.fields.size() < positions.size()) continue;
    bool leads = true;
    for (size_t i = 0; leads && i < positions.size(); ++i) {
      leads = table_->FieldIndex(d.fields[i]) == positions[i];
    }
    if (!leads) continue;
    auto& c = lookup_cursors_[d.name];
    if (c == nullptr) c = table_->OpenIndex(d.name);
    for (c->Seek(key); c->Valid() && c->ComparePrefix(key) == 0; c->Next()) {
      if (KeyEquals(c->record(), positions, key)) return c->record();
    }
    return pdx::RecordId{};
  }
  // No index serves these fields: the records are read one by one.
  for (pdx::RecordId id = table_->First(); id.valid(); id = table_->Next(id)) {
    if (KeyEquals(id, positions, key)) return id;
  }
  return pdx::RecordId{};
}

// ---- The lookup memo ----
//
// A lookup table read at random, one record per lookup (a catalogue's
// authors, looked up for each of millions of links), reads a block for each
// lookup once the table is larger than the block caches: the cost of a
// lookup then grows with the table.  When the lookups go by a one-field
// whole-number primary key to a text field, and this program alone writes
// the table (no other can change it while it is open here), the key's text
// values are read once, in one walk along the table, into a memo indexed by
// key: from then on a lookup costs the same whatever the table's size.  The
// memo is made once the lookups number kLookupsBeforeMemo (a few lookups
// are cheaper through the key than a walk along the table; so many that the
// blocks they keep cached would grow with the table are not), the blocks
// the lookups kept cached are let go, it holds at most kLookupMemoBudget
// bytes (a larger table, or keys spread too thin, keeps to lookups through
// the key), and it is dropped by every change made through this table and
// by Close.

namespace {
constexpr size_t kLookupMemoBudget = 16u << 20;
constexpr uint64_t kLookupsBeforeMemo = 1024;
}  // namespace

bool TTable::MemoLookup(const std::vector<int>& positions, const pdx::Record& key, int result,
                        Variant* out) {
  if (lookup_memo_refused_ || positions.size() != 1 || positions[0] != 0 ||
      table_->key_fields() != 1 || !write_refusal_.empty()) {
    return false;
  }
  const pdx::FieldDef& kf = table_->fields()[0];
  const pdx::FieldDef& rf = table_->fields()[static_cast<size_t>(result)];
  if ((kf.type != pdx::FieldType::kLong && kf.type != pdx::FieldType::kAutoInc &&
       kf.type != pdx::FieldType::kShort) ||
      rf.type != pdx::FieldType::kAlpha) {
    return false;
  }
  if (lookup_memo_ != nullptr && lookup_memo_->result != result) lookup_memo_.reset();
  if (lookup_memo_ == nullptr) {
    ++memo_lookups_;
    if (memo_lookups_ < kLookupsBeforeMemo || !MakeLookupMemo(result)) {
      return false;
    }
  }
  const LookupMemo& m = *lookup_memo_;
  const int64_t k = key[0].i - m.first_key;
  if (k < 0 || k >= static_cast<int64_t>(m.present.size()) || !m.present[static_cast<size_t>(k)]) {
    *out = ToVariant(rf, pdx::Value::Null());
    return true;
  }
  const size_t at = m.start[static_cast<size_t>(k)], end = m.start[static_cast<size_t>(k) + 1];
  *out = ToVariant(rf, pdx::Value::Str(m.text.substr(at, end - at)));
  return true;
}

bool TTable::MakeLookupMemo(int result) {
  auto m = std::make_unique<LookupMemo>();
  m->result = result;
  const uint64_t records = table_->record_count();
  bool first = true;
  int64_t next = 0;  // the key after the last one read
  uint64_t read = 0;
  if ((records + 1) * 4 > kLookupMemoBudget) {
    lookup_memo_refused_ = true;
    return false;
  }
  m->start.reserve(records + 1);
  for (pdx::RecordId id = table_->First(); id.valid(); id = table_->Next(id)) {
    // Room for all the texts, as long as the first ones are, so that the
    // text is not moved (and held twice) as it grows; a table whose texts
    // would not fit is left to its key.
    if (++read == 256) {
      const uint64_t room = m->text.size() * (records / 256 + 1) * 5 / 4;
      if (room + (records + 1) * 4 > kLookupMemoBudget) {
        lookup_memo_refused_ = true;
        return false;
      }
      m->text.reserve(room);
    }
    const pdx::Value k = table_->ReadField(id, 0);
    if (k.null) continue;  // no lookup finds it
    if (first) {
      m->first_key = next = k.i;
      first = false;
    }
    // Keys in key order; the gaps between them take a slot each.  Keys
    // spread over more than four slots per record are not worth it.
    if (k.i < next || static_cast<uint64_t>(k.i - m->first_key) > 4 * records + 64) {
      lookup_memo_refused_ = true;
      return false;
    }
    for (; next <= k.i; ++next) {
      m->start.push_back(static_cast<uint32_t>(m->text.size()));
      m->present.push_back(false);
    }
    const pdx::Value v = table_->ReadField(id, result);
    if (!v.null) {
      m->text += v.s;
      m->present.back() = true;
    }
    if (m->Bytes() > kLookupMemoBudget) {
      lookup_memo_refused_ = true;
      return false;
    }
  }
  m->start.push_back(static_cast<uint32_t>(m->text.size()));
  lookup_memo_ = std::move(m);
  // The blocks the lookups before the memo kept are not read again.
  table_->TrimCache();
  return true;
}

Variant TTable::Lookup(const std::string& key_fields, const std::vector<Variant>& key_values,
                       const std::string& result_field) {
  CheckActive();
  LookupNames& known = lookup_names_;
  pdx::Record& key = lookup_key_;
  key.clear();
  if (known.result >= 0 && known.keys == key_fields && known.result_name == result_field) {
    if (known.positions.size() != key_values.size()) {
      DatabaseError("Lookup over '%s': the number of key values does not match", key_fields);
    }
    for (size_t i = 0; i < key_values.size(); ++i) {
      pdx::Value v;
      if (key_values[i].IsNull() ||
          !FromVariant(table_->fields()[static_cast<size_t>(known.positions[i])], key_values[i],
                       &v)) {
        return Variant();  // no record can hold that key
      }
      key.push_back(std::move(v));
    }
  } else {
    std::vector<std::string> names = SplitFieldNames(key_fields);
    if (names.size() != key_values.size()) {
      DatabaseError("Lookup over '%s': the number of key values does not match", key_fields);
    }
    std::vector<int> positions;
    for (size_t i = 0; i < names.size(); ++i) {
      int k = table_->FieldIndex(names[i]);
      if (k < 0) DatabaseError("Field '%s' not found", names[i]);
      positions.push_back(k);
      pdx::Value v;
      if (key_values[i].IsNull() ||
          !FromVariant(table_->fields()[static_cast<size_t>(k)], key_values[i], &v)) {
        return Variant();  // no record can hold that key
      }
      key.push_back(std::move(v));
    }
    int result = table_->FieldIndex(result_field);
    if (result < 0) DatabaseError("Field '%s' not found", result_field);
    known.keys = key_fields;
    known.result_name = result_field;
    known.positions = std::move(positions);
    known.result = result;
  }
  const std::vector<int>& positions = known.positions;
  const int result = known.result;
  return EngineCall([&] {
    Variant memo;
    if (MemoLookup(positions, key, result, &memo)) return memo;
    pdx::RecordId id = FindByKey(positions, key);
    if (!id.valid()) return Variant();
    return ToVariant(table_->fields()[static_cast<size_t>(result)], table_->ReadField(id, result));
  });
}

}  // namespace db
