// Verification of a table's files: header, block chain and free list, record
// count, record values (each field's bytes a value its type can hold: text
// padded with zeros, dates in range ...), BLOB references, AutoInc counter
// and key order; the primary index; each secondary index's rows (one for
// each record, with its values and the data block that holds it) and tree.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/env.h"

namespace pdx {

// The faults found in table `name` of `dir`, each a finished sentence naming
// the file and what is wrong, in code page 1251 like EngineError's messages;
// empty when the table is sound.  At most `max_faults` are reported.
std::vector<std::string> CheckTable(const std::string& dir, const std::string& name,
                                    Env* env = Env::Default(), size_t max_faults = 20);

// Raises the first fault of the table's block chain, free list, counters
// (records, blocks in use, last block), size (a block cut short by the end
// of the file) or BLOB references, as Table::VerifyStructure does, and the
// open's error when the table does not open: the damage a rewrite of the
// table would carry into the new files or silently drop.  Every open for
// writing verifies the same.  Cheaper than CheckTable: one pass over the
// file; key order, values, the BLOBs themselves and indexes are not looked at.
void VerifyTable(const std::string& dir, const std::string& name, Env* env = Env::Default());

// The end of a damaged table's message: "to repair the table, run: pdx
// repair DIR TABLE", each word quoted when it holds a blank or a quote.
std::string RepairAdvice(const std::string& dir, const std::string& table);

}  // namespace pdx
