/*
 * Lists, adds and drops the indexes of a table named by directory and table name, opening the
 * table anew on each call. Adding resolves field names to positions first, then splits: a primary
 * key becomes a new field layout handed to RewriteTable, while a secondary index is built from the
 * records of the open, locked table. Adding and dropping lock the table exclusively before they
 * look at its fields or indexes.
 */
#include "platform/engine/index.h"

#include "platform/engine/error.h"
#include "platform/engine/internal/record_source.h"
#include "platform/engine/internal/restructure.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/engine/table.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

// Gives zero-based positions in the order of `names`, which becomes the index order; the first
// unknown name ends the call with kNotFound.
std::vector<int> Positions(const Table& t, const std::vector<std::string>& names) {
  std::vector<int> out;
  for (const std::string& n : names) {
    int k = t.FieldIndex(n);
    if (k < 0) FailFile(ErrorKind::kNotFound, t.name(), "no field named " + n);
    out.push_back(k);
  }
  return out;
}

}  // namespace

std::vector<IndexDef> ListIndexes(const std::string& dir, const std::string& table, Env* env) {
  std::unique_ptr<Table> t = Table::Open(dir, table, false, env);
  std::vector<IndexDef> out;
  // Key fields are the table's leading fields, so counting from 0 names them in key order. The
  // entry's name stays empty, which is also how Table::OpenIndex is asked for the primary key.
  if (t->key_fields() > 0) {
    IndexDef p;
    p.primary = p.unique = true;
    for (int k = 0; k < t->key_fields(); ++k) p.fields.push_back(t->fields()[k].name);
    out.push_back(p);
  }
  for (const SecondaryIndex& si : t->secondary_indexes()) out.push_back(si.def);
  return out;
}

namespace {

// AddIndex; `verify`: the table is verified before the index is built (a
// rewrite verifies it itself).
void AddIndexTo(const std::string& dir, const std::string& table, const IndexDef& def, Env* env,
                bool verify) {
  if (def.fields.empty()) FailFile(ErrorKind::kInvalid, table, "an index needs at least one field");
  std::unique_ptr<Table> t = OpenUnverified(dir, table, env);
  t->LockExclusive();
  std::vector<int> pos = Positions(*t, def.fields);
  // Positions are compared rather than names, so two spellings that resolve to one field count as
  // a repeat.
  for (size_t i = 0; i < pos.size(); ++i) {
    if (IsBlobType(t->fields()[pos[i]].type)) {
      FailFile(ErrorKind::kInvalid, t->name(), "field " + def.fields[i] + " cannot be indexed");
    }
    for (size_t j = 0; j < i; ++j) {
      if (pos[j] == pos[i])
        FailFile(ErrorKind::kInvalid, t->name(), "field " + def.fields[i] + " named twice");
    }
  }
  if (def.primary) {
    // The key is unchanged only if the positions are exactly 0, 1, 2 and so on, for as many fields
    // as the key has now. With a key of two fields, positions 0, 1 return early, but 1, 0 or 0
    // alone lead to a rewrite.
    bool same = static_cast<int>(pos.size()) == t->key_fields();
    for (size_t i = 0; same && i < pos.size(); ++i) same = pos[i] == static_cast<int>(i);
    if (same) return;
    // The table is rewritten with the key fields first, in key order.
    NewStructure to;
    // `source` holds the old position of each new field. For fields A, B, C, D and a key on C, A
    // it becomes 2, 0, 1, 3 with key_fields 2; fields outside the key keep their relative order.
    std::vector<bool> used(t->fields().size(), false);
    for (int p : pos) {
      to.fields.push_back(t->fields()[p]);
      to.source.push_back(p);
      used[p] = true;
    }
    for (size_t k = 0; k < t->fields().size(); ++k) {
      if (used[k]) continue;
      to.fields.push_back(t->fields()[k]);
      to.source.push_back(static_cast<int>(k));
    }
    to.key_fields = static_cast<int>(pos.size());
    for (const SecondaryIndex& si : t->secondary_indexes()) to.indexes.push_back(si.def);
    // The name is copied out because the table object is destroyed before RewriteTable runs.
    std::string name = t->name();
    t.reset();
    RewriteTable(env, dir, name, to);
    return;
  }
  if (def.name.empty()) FailFile(ErrorKind::kInvalid, t->name(), "a secondary index needs a name");
  for (const SecondaryIndex& si : t->secondary_indexes()) {
    if (text::SameText(si.def.name, def.name)) {
      FailFile(ErrorKind::kInvalid, t->name(), "index " + def.name + " already exists");
    }
  }
  if (verify) t->VerifyStructureUnlessKnown();
  t->Flush();
  SecondaryIndex si;
  si.def = def;
  si.def.primary = false;
  si.positions = pos;
  NameIndexFiles(env, dir, t->name(), t->header(), &si);
  BuildSecondaryIndex(env, RecordsOf(*t), si);
  t->Flush();  // commits the new files
}

}  // namespace

void AddIndex(const std::string& dir, const std::string& table, const IndexDef& def, Env* env) {
  AddIndexTo(dir, table, def, env, true);
}

void AddIndexToNewTable(const std::string& dir, const std::string& table, const IndexDef& def,
                        Env* env) {
  AddIndexTo(dir, table, def, env, false);
}

void DeleteIndex(const std::string& dir, const std::string& table, const std::string& name,
                 Env* env) {
  // Removing an index's files relies on nothing of the table's blocks: a
  // damaged table may lose an index (its repair builds them all again).
  std::unique_ptr<Table> t = OpenUnverified(dir, table, env);
  t->LockExclusive();
  // The primary key is not in this list, so it cannot be dropped here.
  for (const SecondaryIndex& si : t->secondary_indexes()) {
    if (!text::SameText(si.def.name, name)) continue;
    env->Remove(JoinPath(dir, si.x_file));
    // An index may have no tree file, and then its rows file is all there is to remove.
    if (!si.y_file.empty()) env->Remove(JoinPath(dir, si.y_file));
    env->SyncDir(dir);
    return;
  }
  FailFile(ErrorKind::kNotFound, t->name(), "no index named " + name);
}

}  // namespace pdx
