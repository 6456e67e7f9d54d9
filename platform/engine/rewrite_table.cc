// Rewriting a table into a new structure (internal/restructure.h): the old
// table's records copied into a new family written beside it, as bytes when
// the fields allow it, then put in place all or nothing.
#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include "platform/engine/error.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/restructure.h"
#include "platform/engine/table.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

std::vector<std::string> Family(Env* env, const std::string& dir, const std::string& base) {
  return ListFamily(env, dir, base);
}

// Whether the records can go across as bytes: every new field is new (left
// blank) or an old field of the same type and size; no new AutoInc field
// waits for numbers; a keyed result has the old key, field for field (the
// old chain is then in the new key order); and every BLOB field of the old
// table goes across, so that its .MB can be copied whole.  `blobs` tells
// whether there is a .MB to copy.
bool CopiesAsBytes(Table& old, const NewStructure& to, bool* blobs) {
  const std::vector<FieldDef>& from = old.fields();
  std::vector<bool> taken(from.size(), false);
  for (size_t k = 0; k < to.fields.size(); ++k) {
    int s = to.source[k];
    if (s < 0) {
      if (to.fields[k].type == FieldType::kAutoInc || IsBlobType(to.fields[k].type)) return false;
      continue;
    }
    const FieldDef& f = from[static_cast<size_t>(s)];
    if (f.type != to.fields[k].type || f.size != to.fields[k].size) return false;
    taken[static_cast<size_t>(s)] = true;
  }
  *blobs = false;
  for (size_t s = 0; s < from.size(); ++s) {
    if (!IsBlobType(from[s].type)) continue;
    if (!taken[s]) return false;
    *blobs = true;
  }
  if (to.key_fields > 0) {
    if (to.key_fields != old.key_fields()) return false;
    for (int j = 0; j < to.key_fields; ++j) {
      if (to.source[static_cast<size_t>(j)] != j) return false;
    }
  }
  return true;
}

void CopyWhole(Env* env, const std::string& from, const std::string& to) {
  CopyWholeFile(env, from, to);
}

// The records of `old` into the empty `neu`, as bytes, a megabyte or so at
// a time; returns the highest AutoInc value copied.  Nothing when a record
// cannot go across as bytes after all (a blank AutoInc value, which the
// record-by-record copy numbers): `neu` then holds part of the records.
std::optional<uint32_t> CopyRecordsAsBytes(Table& old, Table& neu, const NewStructure& to) {
  const std::vector<FieldDef>& from = old.fields();
  const std::vector<int> in_at = FieldOffsets(from);
  const std::vector<int> out_at = FieldOffsets(to.fields);
  const size_t rs = static_cast<size_t>(neu.header().record_size);
  const size_t per_block = static_cast<size_t>(neu.data_file().capacity());
  const size_t batch = per_block * std::max<size_t>(1, (1u << 20) / (per_block * rs));
  std::string buf;
  buf.reserve(batch * rs);
  uint32_t top = 0;
  size_t n = 0;
  for (RecordId id = old.First(); id.valid(); id = old.Next(id)) {
    const char* rec = old.RawRecord(id);
    buf.resize((n + 1) * rs, '\0');
    char* out = buf.data() + n * rs;
    for (size_t k = 0; k < to.fields.size(); ++k) {
      int s = to.source[k];
      if (s < 0) continue;
      const char* field = rec + in_at[static_cast<size_t>(s)];
      const size_t bytes = static_cast<size_t>(FieldBytes(to.fields[k]));
      std::memcpy(out + out_at[k], field, bytes);
      if (to.fields[k].type == FieldType::kAutoInc) {
        Value v = DecodeValue(to.fields[k], field);
        if (v.null) return std::nullopt;
        top = std::max(top, static_cast<uint32_t>(v.i));
      }
    }
    if (++n == batch) {
      neu.BulkLoad(buf.data(), n);
      buf.clear();
      n = 0;
    }
  }
  neu.BulkLoad(buf.data(), n);
  return top;
}

// The record-by-record copy: values decoded and encoded again, each record
// put at its key's place.
void CopyRecords(Table& old, Table& neu, const NewStructure& to) {
  for (RecordId id = old.First(); id.valid(); id = old.Next(id)) {
    Record from = old.Read(id);
    Record rec(to.fields.size());
    for (size_t k = 0; k < to.fields.size(); ++k) {
      if (to.source[k] >= 0) rec[k] = from[to.source[k]];
    }
    neu.Append(rec);
  }
}

}  // namespace

void RewriteTable(Env* env, const std::string& dir, const std::string& table,
                  const NewStructure& to) {
  std::unique_ptr<Table> old = Table::Open(dir, table, false, env);
  old->LockExclusive();
  // The rewrite reads the old table along its chain: a damaged one is
  // refused, as every open for writing refuses it, before anything is made
  // (not walked again when this program has just verified it as it is).
  old->VerifyStructureUnlessKnown();
  const std::string found = old->name();
  const std::string base = BaseOf(found);
  const std::string temp_base = RestructureBase(base);
  for (const std::string& e : Family(env, dir, temp_base)) env->Remove(JoinPath(dir, e));
  const std::string temp_file = temp_base + "." + ExtensionOf(found);
  std::vector<std::string> entries;
  try {
    Table::Create(dir, temp_file, to.fields, to.key_fields, env, old->record_count());
    std::unique_ptr<Table> neu;
    bool blobs = false;
    if (CopiesAsBytes(*old, to, &blobs)) {
      // The BLOBs stay where they are in a copy of the old .MB, so that the
      // records' pointers hold as they are.
      if (blobs) {
        const std::string mb = FindTableFile(env, dir, WithExtension(found, "MB"));
        if (mb.empty()) Corrupt(JoinPath(dir, WithExtension(found, "MB")), "BLOB file is missing");
        CopyWhole(env, JoinPath(dir, mb),
                  JoinPath(dir, FindTableFile(env, dir, temp_base + ".MB")));
      }
      neu = Table::Open(dir, temp_file, true, env);
      try {
        const std::optional<uint32_t> top = CopyRecordsAsBytes(*old, *neu, to);
        if (top.has_value()) {
          neu->SetAutoIncrement(*top);
        } else {
          neu.reset();
          for (const std::string& e : Family(env, dir, temp_base)) env->Remove(JoinPath(dir, e));
          Table::Create(dir, temp_file, to.fields, to.key_fields, env, old->record_count());
        }
      } catch (const EngineError& e) {
        // An old chain out of key order (a damaged table): the record-by-
        // record copy puts it right or reports the duplicates.
        if (e.kind() != ErrorKind::kInvalid) throw;
        neu.reset();
        for (const std::string& e2 : Family(env, dir, temp_base)) env->Remove(JoinPath(dir, e2));
        Table::Create(dir, temp_file, to.fields, to.key_fields, env, old->record_count());
      }
    }
    if (neu == nullptr) {
      neu = Table::Open(dir, temp_file, true, env);
      CopyRecords(*old, *neu, to);
    }
    // A chain that holds fewer or more records than the header counts is a
    // damaged table: its rewrite would keep only what the chain still holds.
    if (neu->record_count() != old->record_count()) {
      Corrupt(old->data_file().path(), "wrong record count: header says " +
                                           std::to_string(old->record_count()) + ", blocks hold " +
                                           std::to_string(neu->record_count()));
    }
    neu->SetAutoIncrement(std::max(old->header().auto_increment, neu->header().auto_increment));
    // Written, not yet synced: the system writes the new files out while the
    // indexes are built, and the sync below waits only for what is left.
    neu->Flush();
    neu.reset();
    for (const IndexDef& d : to.indexes) AddIndexToNewTable(dir, temp_file, d, env);
    // The new family and the old one, for the syncs and the plan below.
    entries = ListFamilyEntries(env, dir, base);
    for (const std::string& e : ListFamily(entries, temp_base)) {
      env->Open(JoinPath(dir, e), OpenMode::kReadWrite)->Sync();
    }
  } catch (const EngineError& e) {
    for (const std::string& e2 : Family(env, dir, temp_base)) env->Remove(JoinPath(dir, e2));
    // The new files' names are the engine's own: the message names the table.
    std::string message = e.what();
    const std::string temp_text = FileText(temp_base), base_text = FileText(base);
    for (size_t at; (at = message.find(temp_text)) != std::string::npos;) {
      message.replace(at, temp_text.size(), base_text);
    }
    throw EngineError(e.kind(), message);
  } catch (...) {
    for (const std::string& e : Family(env, dir, temp_base)) env->Remove(JoinPath(dir, e));
    throw;
  }
  // Commit: the marker names every step; then the steps are carried out.
  // The old table stays open, and so locked, until the new one is in place.
  std::ostringstream plan;
  const std::vector<std::string> family = ListFamily(entries, base);
  std::vector<std::string> keep;
  for (const std::string& e : ListFamily(entries, temp_base)) {
    std::string target = base + "." + ExtensionOf(e);
    // Keep the spelling the directory has (an exact one first).
    std::string existing;
    for (const std::string& f : family) {
      if (f == target || (existing.empty() && SameFileName(f, target))) existing = f;
    }
    if (!existing.empty()) target = existing;
    plan << "rename\t" << e << "\t" << target << "\n";
    keep.push_back(target);
  }
  for (const std::string& e : family) {
    bool replaced = false;
    for (const std::string& k : keep) replaced = replaced || k == e;
    if (!replaced) plan << "remove\t" << e << "\n";
  }
  CommitFamilyChange(env, dir, base, plan.str());
}

}  // namespace pdx
