// One pass over a table's .DB file (DataFile::ScanBlocks) and the faults of
// its structure that the pass shows: the block chain and the free list
// (data_file.h's invariants 1 and 2), the header's counters against them,
// the file's size against its blocks (a block cut short by the end of the
// file), and the BLOB references of the chain's records.  Every writer
// builds on these: Table::VerifyStructure raises the first fault, which
// each table opened for writing is asked; check.h reports them.
//
// The pass reads the whole file a megabyte at a time, past the block cache:
// at a million records of 167 bytes (10,205 blocks of 16 KiB) about as long
// as reading the 10,205 block heads one by one, and the same pass gives a
// keyed table its block directory (the first key of every block).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdx {

class DataFile;
class KeyOrder;
class RecordSource;
struct Header;

struct ChainScan {
  // A block's head (data_file.h's block layout).
  struct Head {
    uint16_t next = 0;
    uint16_t prev = 0;
    int16_t last = 0;  // offset of the last record; -record size: empty
  };
  // A record's BLOB field whose value is stored in the .MB (longer than the
  // field's leader): where the reference is, to be resolved.
  struct StoredBlob {
    uint16_t block;
    int slot;
    int field;
  };

  uint64_t file_size = 0;
  std::vector<Head> heads;  // by block number, 1 to total_blocks (0 unused)
  // By block number, for a block that holds records: its first key (a scan
  // with a key order) .
  std::vector<std::string> first_keys;
  std::vector<StoredBlob> stored_blobs;  // a scan that looks for them, in file order
};

// The record count `head` gives a block of `h`'s file, or -1 when no block
// can hold it.
int RecordsIn(const Header& h, const ChainScan::Head& head);

// Reads the heads of every block of `db`; with `key_order`, the first key
// of each block holding records; with `blobs`, the stored BLOB references of
// the records of those blocks (a block's record count as its head says,
// when possible; whether the block is in the chain is not known yet).
ChainScan ScanChain(DataFile& db, const KeyOrder* key_order, bool blobs);

// The faults `scan` (made with `blobs`) shows of `table`'s .DB, each a
// finished sentence naming the file (CheckTable's text), at most
// `max_faults`: the chain, the counters and the size first; the free list;
// then, when those are sound, the stored BLOB references of the chain's
// records, in chain order (the first that does not resolve).
std::vector<std::string> ChainFaults(RecordSource& table, const ChainScan& scan, size_t max_faults);

}  // namespace pdx
