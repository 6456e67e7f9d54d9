// Repair of a damaged table: what can be read of it (salvage.h) written as
// a sound table of the same structure in its place.
//
// The new family is written beside the damaged one under temporary names
// (kTempPrefix): the records found, in key order for a keyed table, each
// BLOB whose reference resolves copied into a new .MB (a reference that
// does not resolve leaves its field empty), a new .PX and every secondary
// index built again, the header's counters worked out from what is written.
// A second record of a key goes to a side table NAME-duplicates-<n>.DB (the
// same fields, no key) instead of the table.  The damaged files get second
// names NAME.EXT.damaged-<n> (copies where the file system has no second
// names).  One marker then commits the change (restructure.h): the new
// files replace the old, the .DB first.  A kill before the marker leaves
// the damaged family as it was (the temporary files are swept by the next
// open or repair); after it, the next open or repair finishes the change.
// The damaged files are never deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/env.h"

namespace pdx {

struct RepairReport {
  bool damaged = false;  // false: the table is sound and was left as it is
  bool written = false;  // the repaired table is in place
  // The report, one line each, in the table's code page where it quotes the
  // table (field names, key values); file names as the directory has them.
  std::vector<std::string> lines;
  uint16_t code_page = 0;     // of the table, for showing the lines
  std::string sort_order_id;  // the table's language driver
  size_t found = 0, kept = 0, set_aside = 0, blobs_emptied = 0;
  size_t lost = 0;  // records that could not be read, where their count is known
  std::vector<std::string> kept_files;  // the damaged files' new names
  std::string duplicates_table;         // the side table's file, or ""
};

// Repairs table `name` of `dir` (see above); with `dry_run` nothing is
// written and the report says what a repair would do.  A sound table is
// left as it is ("nothing to repair").  Raises EngineError(kCorrupt) naming
// the file when its header cannot be read (such a table cannot be
// repaired), kBusy when another user has the table open.
RepairReport RepairTable(const std::string& dir, const std::string& name, bool dry_run,
                         Env* env = Env::Default());

}  // namespace pdx
