// Reading a damaged table for its repair: what the files still hold, found
// without trusting the header's counters or the block chain.
//
// The .DB is walked physically, block by block from the end of its header
// to the end of the file.  Each block's records are judged by their bytes:
// a record reads when every field holds a value as a writer stores one
// (codec.h, ValueFault); text with control characters reads, but marks
// garbage where records that do not read are about.  A block's head is
// judged by its records as well as by its counts:
//   - a possible record count (a multiple of the record size within the
//     block's capacity) is taken; of its records, those that do not read
//     are lost, each counted, with a record that reads alone between two
//     lost ones, and, when more than half of the block does not read or
//     holds control characters, with every record that holds them;
//   - an impossible one is replaced by what the block's bytes support: the
//     records from the first on that read (and, in a keyed table, rise in
//     key order) up to the first that does not or an empty slot, without
//     those with control characters at its end (none when most of the run
//     holds them), no more than the .PX counts for the block;
//   - links that name no block of the file lose nothing: the block's
//     records are kept, placed by key in a keyed table (the repair sorts
//     them) and by its neighbours' links otherwise.
// The records come in this order:
//   1. the chain from the header's first block.  From each block the walk
//      goes to the block its next link names when that one names it back
//      as its predecessor, else to the one block with records that names it
//      as its predecessor, else along its next link as long as its head is
//      possible; it stops at a loop or a block past the end of the file;
//   2. every other block with records ("unlinked": a chain broken, looping,
//      or a block left out of it), in runs that their own links hold
//      together; a run goes after the block its first block names as its
//      predecessor, else after the one that names its first block as the
//      next, where that one is placed, else at the end.
// A block whose bytes are all zero outside the chain was never written and
// holds nothing.  The header's structure (record size, fields, names,
// level, code page) must be sound: a header that is not raises
// EngineError(kCorrupt), and the table cannot be repaired.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/internal/header.h"
#include "platform/engine/internal/secondary_index.h"

namespace pdx {

// The counters a header claims, as read.
struct HeaderCounters {
  uint32_t records = 0;
  uint16_t used_blocks = 0, total_blocks = 0, first_block = 0, last_block = 0, first_free = 0;
};

// Parses a data-like header without its counters (record count, blocks,
// chain ends, free list), which a damaged file may have wrong: the result
// has them 0, in `raw` too; `counters` receives them as the file has them.
// Raises as ParseHeader does for the rest.
Header ParseHeaderStructure(const std::string& file, const std::string& bytes, uint64_t file_size,
                            HeaderCounters* counters);
// Reads the header of the file `path` that way.
Header ReadHeaderStructure(Env* env, const std::string& path, HeaderCounters* counters);

struct SalvagedTable {
  std::string dir;
  std::string db_file;  // NAME.DB as the directory spells it
  Header header;        // structure; counters 0
  HeaderCounters claimed;
  uint32_t blocks_in_file = 0;  // whole or partial blocks after the header

  std::vector<uint16_t> chain;     // blocks reached along the chain, in order
  std::string chain_fault;         // why the walk stopped early; "" when it ended at 0
  std::vector<uint16_t> unlinked;  // sound blocks with records outside the chain
  struct Lost {
    uint16_t block;
    std::string why;
    int64_t records;        // -1: unknown
    uint16_t last = 0;      // a run of blocks block..last (0: the one block)
    bool by_index = false;  // `records` is what the .PX counts
  };
  // Records that cannot be read: blocks past the end of the file, records
  // cut short by it, records that do not read, blocks with nothing that reads.
  std::vector<Lost> lost;
  // What was read past damage, one sentence each: record counts replaced,
  // links passed over.
  std::vector<std::string> mended;

  // The records found, record_size bytes each, in the order above, and the
  // block each came from.
  std::string records;
  std::vector<uint16_t> record_block;
  size_t record_count() const { return record_block.size(); }
  const char* record(size_t i) const {
    return records.data() + i * static_cast<size_t>(header.record_size);
  }

  // Secondary indexes whose definition was read (from the .X header, or
  // from the name of a .Ynn whose .Xnn is missing or unreadable).
  std::vector<SecondaryIndex> indexes;
  // Faults of the index files and what becomes of them, one sentence each.
  std::vector<std::string> index_faults;
  bool primary_index_missing = false;  // a keyed table without its .PX
  // Records per data block as the .PX lists them (empty when unreadable).
  std::map<uint16_t, uint32_t> px_counts;
};

// False when the primary key orders alpha fields by a collation this engine
// does not know (sort orders other than binary and 1251): such records keep
// the order they are found in, and their key order says nothing.
bool KeyOrderKnown(const Header& h);

// Reads table `name` of `dir` as far as it can be read.  Raises
// EngineError(kCorrupt) when the .DB's header is unreadable, kNotFound when
// there is no such table, kUnsupported for an encrypted one.
SalvagedTable SalvageTable(Env* env, const std::string& dir, const std::string& name);

}  // namespace pdx
