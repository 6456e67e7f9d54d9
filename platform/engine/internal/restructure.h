// Rewriting a table into a new structure, all or nothing.
//
// The new family is written beside the old one under temporary names
// ("__rs_" + base).  Then a marker file (base + ".~RS") lists the renames
// and removals that put it in place; once the marker is on disk the change
// is committed: the steps are carried out and the marker removed.  A crash
// before the marker leaves the old table and temporary files, which the next
// open removes; a crash after it leaves a marker, which the next open carries
// out to the end.  Either way the table is whole, in its old or new form.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/field.h"
#include "platform/engine/index.h"

namespace pdx {

class Table;

struct NewStructure {
  std::vector<FieldDef> fields;
  int key_fields = 0;
  // For each new field, the old field whose values it takes, or -1.
  std::vector<int> source;
  // Secondary indexes of the new table (their fields by name).
  std::vector<IndexDef> indexes;
};

// Rewrites table `table` of `dir` (rewrite_table.cc, beside the table, whose
// records it copies); records keep their order (key order for a keyed
// result).  Raises kKeyViolation, leaving the table as it was, when
// records share a key of the new structure.
void RewriteTable(Env* env, const std::string& dir, const std::string& table,
                  const NewStructure& to);

// NeedsRecovery (table.h) from the entries of the table's directory as
// ListDir gives them: an open lists the directory once for all it looks for.
bool NeedsRecovery(const std::vector<std::string>& entries, const std::string& table_file);

// Finishes or undoes a rewrite that a crash interrupted.  Called by every
// open of a table.
void RecoverTable(Env* env, const std::string& dir, const std::string& table_file);

// The prefix of the temporary family a rewrite writes ("__rs_" + base):
// every file whose name starts with it and a "." is removed by the next
// open of the table unless a marker puts it in place.
inline constexpr char kTempPrefix[] = "__rs_";

// Puts a change of a table's files in place, all or nothing: `plan` holds
// one step a line, "rename\tFROM\tTO" (done only while FROM exists) or
// "remove\tNAME" (names in `dir`).  The plan is written as the marker
// base + ".~RS", which commits the change once on disk; the steps are then
// carried out and the marker removed.  A crash after the commit leaves the
// marker, which the next open of the table carries out to the end.
void CommitFamilyChange(Env* env, const std::string& dir, const std::string& base,
                        const std::string& plan);

// OpenUnverified (table.h) is for the engine's own steps, declared here.
std::unique_ptr<Table> OpenUnverified(const std::string& dir, const std::string& name, Env* env);

// AddIndex of a secondary index on a table the engine has just written
// itself (a rewrite's new files): the same, without verifying the table.
void AddIndexToNewTable(const std::string& dir, const std::string& table, const IndexDef& def,
                        Env* env);

// Copies the file `from` to `to` (created or truncated) and syncs it.
void CopyWholeFile(Env* env, const std::string& from, const std::string& to);

}  // namespace pdx
