#include "platform/db/lookup_memo.h"

#include "platform/db/value_convert.h"

namespace db {
namespace {
constexpr size_t kLookupMemoBudget = 16u << 20;
constexpr uint64_t kLookupsBeforeMemo = 1024;
// On a server each lookup through the key is a round trip, which costs
// about what reading a few hundred rows in a walk's pages does.
constexpr uint64_t kLookupsBeforeMemoOnServer = 16;
}  // namespace

void LookupMemo::Drop() {
  values_.reset();
  lookups_ = 0;
}

void LookupMemo::Reset() {
  Drop();
  refused_ = false;
}

bool LookupMemo::Lookup(TableStorage& table, bool only_writer, const std::vector<int>& positions,
                        const pdx::Record& key, int result, Variant* out) {
  if (refused_ || positions.size() != 1 || positions[0] != 0 || table.key_fields() != 1 ||
      !only_writer) {
    return false;
  }
  const pdx::FieldDef& kf = table.fields()[0];
  const pdx::FieldDef& rf = table.fields()[static_cast<size_t>(result)];
  if ((kf.type != pdx::FieldType::kLong && kf.type != pdx::FieldType::kAutoInc &&
       kf.type != pdx::FieldType::kShort) ||
      rf.type != pdx::FieldType::kAlpha) {
    return false;
  }
  if (values_ != nullptr && values_->result != result) values_.reset();
  if (values_ == nullptr) {
    ++lookups_;
    const uint64_t due =
        table.ReadsCostRoundTrips() ? kLookupsBeforeMemoOnServer : kLookupsBeforeMemo;
    if (lookups_ < due || !Make(table, result)) {
      return false;
    }
  }
  const Values& m = *values_;
  const int64_t k = key[0].i - m.first_key;
  if (k < 0 || k >= static_cast<int64_t>(m.present.size()) || !m.present[static_cast<size_t>(k)]) {
    *out = ToVariant(rf, pdx::Value::Null());
    return true;
  }
  const size_t at = m.start[static_cast<size_t>(k)], end = m.start[static_cast<size_t>(k) + 1];
  *out = ToVariant(rf, pdx::Value::Str(m.text.substr(at, end - at)));
  return true;
}

bool LookupMemo::Make(TableStorage& table, int result) {
  auto m = std::make_unique<Values>();
  m->result = result;
  const uint64_t records = table.record_count();
  bool first = true;
  int64_t next = 0;  // the key after the last one read
  uint64_t read = 0;
  if ((records + 1) * 4 > kLookupMemoBudget) {
    refused_ = true;
    return false;
  }
  m->start.reserve(records + 1);
  for (pdx::RecordId id = table.First(); id.valid(); id = table.Next(id)) {
    // Room for all the texts, as long as the first ones are, so that the
    // text is not moved (and held twice) as it grows; a table whose texts
    // would not fit is left to its key.
    if (++read == 256) {
      const uint64_t room = m->text.size() * (records / 256 + 1) * 5 / 4;
      if (room + (records + 1) * 4 > kLookupMemoBudget) {
        refused_ = true;
        return false;
      }
      m->text.reserve(room);
    }
    const pdx::Value k = table.ReadField(id, 0);
    if (k.null) continue;  // no lookup finds it
    if (first) {
      m->first_key = next = k.i;
      first = false;
    }
    // Keys in key order; the gaps between them take a slot each.  Keys
    // spread over more than four slots per record are not worth it.
    if (k.i < next || static_cast<uint64_t>(k.i - m->first_key) > 4 * records + 64) {
      refused_ = true;
      return false;
    }
    for (; next <= k.i; ++next) {
      m->start.push_back(static_cast<uint32_t>(m->text.size()));
      m->present.push_back(false);
    }
    const pdx::Value v = table.ReadField(id, result);
    if (!v.null) {
      m->text += v.s;
      m->present.back() = true;
    }
    if (m->Bytes() > kLookupMemoBudget) {
      refused_ = true;
      return false;
    }
  }
  m->start.push_back(static_cast<uint32_t>(m->text.size()));
  values_ = std::move(m);
  // The blocks the lookups before the memo kept are not read again.
  table.TrimCache();
  return true;
}

}  // namespace db
