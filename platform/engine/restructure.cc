/*
 * Rebuilds a table under a new structure and swaps the result in so that an interrupted swap can
 * be finished later. RewriteTable copies the records into a second family of files whose names
 * carry a prefix, then writes the swap down as a marker file of rename and remove steps. CarryOut
 * performs those steps; RecoverTable calls it too when it finds a marker. Until the marker has its
 * final name the old family is untouched, and from then on the change can only go forward.
 */
#include "platform/engine/restructure.h"

#include <sstream>

#include "platform/engine/error.h"
#include "platform/engine/secondary_index.h"
#include "platform/engine/table.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

constexpr char kTempPrefix[] = "__rs_";

// A name without a dot comes back whole, since rfind then gives npos and substr takes everything.
std::string BaseOf(const std::string& file) { return file.substr(0, file.rfind('.')); }
std::string ExtOf(const std::string& file) {
  size_t dot = file.rfind('.');
  return dot == std::string::npos ? "" : file.substr(dot + 1);
}

// The files of a table's family: NAME.DB, .PX, .MB and index files.
bool IsFamilyExt(const std::string& ext) {
  std::string e = text::UpperCaseAscii(ext);
  return e == "DB" || e == "PX" || e == "MB" ||
         (e.size() == 3 && (e[0] == 'X' || e[0] == 'Y'));
}

std::vector<std::string> Family(Env* env, const std::string& dir, const std::string& base) {
  std::vector<std::string> out;
  for (const std::string& e : env->ListDir(dir)) {
    size_t dot = e.rfind('.');
    if (dot == std::string::npos) continue;
    // The whole stem must match, ignoring case: for base ORDERS, orders.px belongs but ORDERS2.DB
    // and __rs_ORDERS.DB do not.
    if (text::SameText(e.substr(0, dot), base) && IsFamilyExt(e.substr(dot + 1))) out.push_back(e);
  }
  return out;
}

std::string MarkerName(const std::string& base) { return base + ".~RS"; }

void CarryOut(Env* env, const std::string& dir, const std::string& marker) {
  std::unique_ptr<File> f = env->Open(JoinPath(dir, marker), OpenMode::kRead);
  std::string body(f->Size(), '\0');
  f->Read(0, body.size(), body.data());
  // One step a line: "rename\tFROM\tTO" or "remove\tNAME".
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::istringstream l(line);
    for (std::string part; std::getline(l, part, '\t');) parts.push_back(part);
    if (parts.size() == 3 && parts[0] == "rename") {
      // A source that is gone was renamed by an earlier run that got cut short, so the step is
      // skipped and the plan can be run again from its top.
      if (env->FileExists(JoinPath(dir, parts[1]))) {
        env->Rename(JoinPath(dir, parts[1]), JoinPath(dir, parts[2]));
      }
    } else if (parts.size() == 2 && parts[0] == "remove") {
      env->Remove(JoinPath(dir, parts[1]));
    }
  }
  // The steps must be on disk before the marker goes; otherwise a crash could leave neither a
  // finished change nor the plan to finish it.
  env->SyncDir(dir);
  env->Remove(JoinPath(dir, marker));
  env->SyncDir(dir);
}

}  // namespace

// Files a write cut short leaves: NAME.ext.tmp beside the family's files,
// and the temporary family of a rewrite.
std::vector<std::string> Leftovers(Env* env, const std::string& dir, const std::string& base) {
  std::vector<std::string> out = Family(env, dir, kTempPrefix + base);
  for (const std::string& e : env->ListDir(dir)) {
    if (e.size() < 4 || !text::SameText(e.substr(e.size() - 4), ".tmp")) continue;
    std::string stem = e.substr(0, e.size() - 4);
    size_t dot = stem.rfind('.');
    if (dot == std::string::npos) continue;
    std::string b = stem.substr(0, dot);
    // A half-written marker is caught here as well: ORDERS.~RS.tmp has the stem ORDERS.~RS, whose
    // base is ORDERS.
    if (text::SameText(b, base) || text::SameText(b, kTempPrefix + base)) out.push_back(e);
  }
  return out;
}

bool NeedsRecovery(Env* env, const std::string& dir, const std::string& table_file) {
  std::string base = BaseOf(table_file);
  return !FindTableFile(env, dir, MarkerName(base)).empty() ||
         !Leftovers(env, dir, base).empty();
}

void RecoverTable(Env* env, const std::string& dir, const std::string& table_file) {
  std::string base = BaseOf(table_file);
  std::string marker = FindTableFile(env, dir, MarkerName(base));
  // This must come before the sweep below: the plan's rename sources are the prefixed files, which
  // Leftovers also lists and the loop would delete.
  if (!marker.empty()) CarryOut(env, dir, marker);
  for (const std::string& e : Leftovers(env, dir, base)) env->Remove(JoinPath(dir, e));
}

void RewriteTable(Env* env, const std::string& dir, const std::string& table,
                  const NewStructure& to) {
  std::unique_ptr<Table> old = Table::Open(dir, table, false, env);
  old->LockExclusive();
  const std::string found = old->name();
  const std::string base = BaseOf(found);
  const std::string temp_base = kTempPrefix + base;
  // Remains of an earlier attempt must go first, because the plan is built from whatever prefixed
  // files the directory holds, and a stale index would be renamed into place with the new ones.
  for (const std::string& e : Family(env, dir, temp_base)) env->Remove(JoinPath(dir, e));
  const std::string temp_file = temp_base + "." + ExtOf(found);
  try {
    Table::Create(dir, temp_file, to.fields, to.key_fields, env);
    std::unique_ptr<Table> neu = Table::Open(dir, temp_file, true, env);
    for (RecordId id = old->First(); id.valid(); id = old->Next(id)) {
      Record from = old->Read(id);
      Record rec(to.fields.size());
      for (size_t k = 0; k < to.fields.size(); ++k) {
        // A negative source marks a field with no counterpart in the old table; it keeps the value
        // a fresh Record gives it.
        if (to.source[k] >= 0) rec[k] = from[to.source[k]];
      }
      neu->Append(rec);
    }
    // The larger counter wins, so numbers the old table has already passed are not given out
    // again: old 120 and new 95 give 120.
    neu->SetAutoIncrement(std::max(old->header().auto_increment, neu->header().auto_increment));
    neu->Close();
    neu.reset();
    for (const IndexDef& d : to.indexes) AddIndex(dir, temp_file, d, env);
  } catch (...) {
    // No marker exists yet, so deleting the prefixed files is a full undo. The new table's object
    // was already destroyed when the try block was left.
    for (const std::string& e : Family(env, dir, temp_base)) env->Remove(JoinPath(dir, e));
    throw;
  }
  // Commit: the marker names every step; then the steps are carried out.
  // The old table stays open, and so locked, until the new one is in place.
  std::ostringstream plan;
  std::vector<std::string> fresh = Family(env, dir, temp_base);
  std::vector<std::string> keep;
  for (const std::string& e : fresh) {
    std::string target = base + "." + ExtOf(e);
    std::string existing = FindTableFile(env, dir, target);
    if (!existing.empty()) target = existing;  // keep the spelling the directory has
    plan << "rename\t" << e << "\t" << target << "\n";
    keep.push_back(target);
  }
  for (const std::string& e : Family(env, dir, base)) {
    bool replaced = false;
    for (const std::string& k : keep) replaced = replaced || k == e;
    // Old files with no successor, such as an index the new structure drops, are removed, and only
    // after all the renames.
    if (!replaced) plan << "remove\t" << e << "\n";
  }
  // The marker appears whole or not at all: written under a temporary name
  // (removed as a leftover if the write is cut short), then renamed.
  std::string marker = MarkerName(base);
  {
    std::unique_ptr<File> m = env->Open(JoinPath(dir, marker + ".tmp"), OpenMode::kCreate);
    m->Write(0, plan.str());
    // The content is synced before the rename, so the marker's final name does not come to stand
    // for an incomplete plan.
    m->Sync();
  }
  // This rename is the point of commitment: a stop before it leads recovery to discard the new
  // files, a stop after it to finish the swap.
  env->Rename(JoinPath(dir, marker + ".tmp"), JoinPath(dir, marker));
  env->SyncDir(dir);
  CarryOut(env, dir, marker);
}

}  // namespace pdx
