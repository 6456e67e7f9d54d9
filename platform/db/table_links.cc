/*
 * Keeps a detail table's range in step with its master and answers lookups by key. On a master
 * event, MasterChanged has SyncToMaster turn the master's values into range_ and range_key_, and
 * First then walks that range. Lookup resolves field names to positions, converts the key values,
 * asks the memo and then FindByKey; it leaves the walk and the current record alone and does not
 * apply the filter.
 */
#include "platform/db/table.h"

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
  // False means there is no link, so no range applies; true with *empty set means a link that no
  // record can satisfy. *empty is not written on this path, so callers set it to false first.
  if (master == nullptr || !master->Active() || names.empty()) return false;
  *empty = master->IsEmpty();
  key->clear();
  if (*empty) return true;
  const std::vector<int>& positions = cursor_->field_positions();
  // Master names pair with index fields by position: "A;B" over an index on X, Y, Z gives a key
  // for X and Y, while over an index on X alone 2 > 1 raises the error.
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
  // Done before the Active test, since a closed table must let go of the source as well.
  if (event == MasterEvent::kDetached) master_source_ = nullptr;
  if (!Active()) return;
  if (event == MasterEvent::kPosted) {
    pdx::Record key;
    bool empty = false;
    bool linked = MasterKey(&key, &empty);
    // A post that leaves the linking fields alone keeps the detail where it stands: with
    // range_key_ {5}, changing another field of master 5 gives {5} again.
    if (linked && !empty && range_ == Range::kKey && key == range_key_) return;
  }
  CheckBrowseMode();
  // A change of master source or fields may change the index walked.
  if (event == MasterEvent::kDetached || event == MasterEvent::kRelinked) OpenCursor();
  SyncToMaster();
  // First also notifies this table's own details, so a change passes down a chain of masters.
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
  // With two key fields, positions {0} and {0, 1} qualify; {1} and {1, 0} do not, because the key
  // is sought from its first field on.
  for (size_t i = 0; primary && i < positions.size(); ++i)
    primary = positions[i] == static_cast<int>(i);
  if (primary) {
    pdx::RecordId id = table_->SeekKey(key);
    return id.valid() && KeyEquals(id, positions, key) ? id : pdx::RecordId{};
  }
  // A secondary index that starts with them.
  if (!lookup_indexes_read_) {
    lookup_indexes_ = table_->ListIndexes();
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
      // The stored values are compared again because an index can be declared case-insensitive and
      // may then match more than the exact key.
      if (KeyEquals(c->record(), positions, key)) return c->record();
    }
    // An index that starts with these fields settles the answer, so a miss here does not go on to
    // the full scan.
    return pdx::RecordId{};
  }
  // No index serves these fields: the records are read one by one.
  for (pdx::RecordId id = table_->First(); id.valid(); id = table_->Next(id)) {
    if (KeyEquals(id, positions, key)) return id;
  }
  return pdx::RecordId{};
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
    // Stored only once the names have all been resolved, so an error or an early return above
    // leaves the former entry usable.
    known.keys = key_fields;
    known.result_name = result_field;
    known.positions = std::move(positions);
    known.result = result;
  }
  const std::vector<int>& positions = known.positions;
  const int result = known.result;
  return EngineCall([&] {
    Variant memo;
    if (lookup_memo_.Lookup(*table_, write_refusal_.empty(), positions, key, result, &memo)) {
      return memo;
    }
    pdx::RecordId id = FindByKey(positions, key);
    // A missing record gives the same empty Variant as a null key value.
    if (!id.valid()) return Variant();
    return ToVariant(table_->fields()[static_cast<size_t>(result)], table_->ReadField(id, result));
  });
}

}  // namespace db
