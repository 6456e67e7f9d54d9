// A Paradox file made of a header and a chain of fixed-size blocks of
// records: a table (.DB) or the rows of a secondary index (.Xnn/.XGn).
//
// Block layout (6-byte block header, then the records packed):
//   0 u16 next block in the chain (0 = last); in a free block: next free
//   2 u16 previous block (0 = first)
//   4 s16 offset of the last record from byte 6: (records - 1) * record size;
//         -record size when the block is empty
//
// Invariants kept by every change made through this class:
//   1. The blocks in use form one doubly linked chain from first_block to
//      last_block; used_blocks counts them; num_records is the sum of their
//      record counts.
//   2. Every other block up to total_blocks is on the free list that starts
//      at first_free_block, linked through `next`, with no records.
//   3. Block 1 is the first block of a non-empty chain.
// Blocks are read and written through a cache; nothing reaches the disk
// until Flush(), which writes the dirty blocks and then the header.  A
// dirty block keeps a copy of what the file holds (the cache's base), so
// that only the bytes that changed are written, and logged by a redo batch.
// With the family's pager (SetPager), every block and the header are noted
// in it before they are written (internal/pager.h): also when a full cache
// spills dirty blocks before the flush.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/internal/block_cache.h"
#include "platform/engine/internal/byte_runs.h"
#include "platform/engine/internal/header.h"
#include "platform/engine/internal/pager.h"

namespace pdx {

class DataFile {
 public:
  // Opens an existing file; raises EngineError naming the file.
  static std::unique_ptr<DataFile> Open(Env* env, const std::string& path, bool writable);
  // Creates (or truncates) `path` with `header` and no blocks.
  static std::unique_ptr<DataFile> Create(Env* env, const std::string& path, Header header);

  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const std::string& path() const { return file_->path(); }
  // Guards every later write with the family's `pager` (null: none).
  void SetPager(Pager* pager) { door_.SetPager(pager); }
  File& file() { return *file_; }
  const Header& header() const { return header_; }
  Header& mutable_header() {
    dirty_header_ = true;
    return header_;
  }
  bool writable() const { return writable_; }
  int record_size() const { return header_.record_size; }
  int capacity() const { return header_.capacity(); }

  // Read access; a block number outside 1..total_blocks, or a block whose
  // record count is impossible, raises EngineError(kCorrupt).
  int RecordCount(uint16_t block);
  // The record count held by `image`, an image of block `block` (ScanBlocks).
  int RecordCountIn(uint16_t block, const char* image) const;
  // Raises EngineError(kCorrupt) for a block number outside 1..total_blocks.
  void CheckBlockNumber(uint16_t n) {
    if (n < 1 || n > header_.total_blocks) BadBlockNumber(n);
  }
  uint16_t NextBlock(uint16_t block);
  uint16_t PrevBlock(uint16_t block);
  const char* Record(uint16_t block, int slot);
  // The same, or null when the block holds no record `slot`: one lookup of
  // the block where RecordCount and Record take two.
  const char* RecordIfHeld(uint16_t block, int slot);

  // Calls visit(b, image) for every block b from 1 to total_blocks in the
  // order the file holds them, read a megabyte at a time past the cache: a
  // pass over the whole file that neither reads it block by block nor
  // churns the cache.  A cached block (which may hold changes not yet
  // written) is taken from the cache.  The image lives during the call only;
  // nothing in it is checked.
  void ScanBlocks(const std::function<void(uint16_t, const char*)>& visit);

  // Changes (the file must be writable).
  void InsertRecord(uint16_t block, int slot, const char* rec);
  void SetRecord(uint16_t block, int slot, const char* rec);
  void RemoveRecord(uint16_t block, int slot);
  // Takes a block from the free list or adds one at the end of the file, and
  // links it into the chain after `after` (0: at the front).
  uint16_t AddBlockAfter(uint16_t after);
  // Unlinks an empty block from the chain and puts it on the free list.
  void ReleaseBlock(uint16_t block);
  // Appends a record at the end of the chain; returns its block.
  uint16_t AppendRecord(const char* rec, int* slot);
  // Adds `count` records of `data` (record_size() bytes each, in order) to
  // a file made only of full blocks (a new file, or one that earlier calls
  // filled with whole blocks): full blocks after the
  // last one, written straight to the file a megabyte at a time, past the
  // cache; the last of them may be partly filled.
  void BulkLoad(const char* data, size_t count);

  // Writes dirty blocks, then the header; Sync() also asks the disk to keep them.
  void Flush();
  // Notes what Flush would write (dirty blocks, the header, the new size)
  // with the pager, without syncing the journal: the files of one batch
  // note theirs first, so that one sync of the journal guards them all.
  void NoteChanges();
  void Sync();

  // Cache size in bytes; evicted dirty blocks are written first.  A file
  // read at random (lookups) may keep more while the block caches of all
  // open files together stay within a process-wide budget.
  void SetCacheLimit(size_t bytes) { cache_limit_ = bytes; }
  // Drops cached blocks down to the file's own limit, as a walk along the
  // file would (dirty ones are written first): for a file read at random
  // whose blocks will not be wanted again soon.
  void TrimCache() { Evict(false); }
  size_t cached_bytes() const { return cache_.bytes(); }

 private:
  DataFile(std::unique_ptr<File> file, Header header, bool writable);
  const char* Block(uint16_t n);
  // The block's buffer in the cache, read in when not held.
  char* LoadedBlock(uint16_t n);
  char* MutableBlock(uint16_t n);
  char* NewBlockBuffer(uint16_t n);
  [[noreturn]] void BadBlockNumber(uint16_t n);
  void Load(uint16_t n);
  void Evict(bool random);
  // Writes the dirty blocks (and the header): the bytes that changed.
  void WriteDirtyBlocks();
  void WriteChanges(bool with_header);
  // The runs of dirty block `b` (of the header) that differ from what the
  // file holds, in the block (header); the whole of it when that is not known.
  void BlockRuns(uint16_t b, size_t gap, std::vector<ByteRun>* runs) const;
  void HeaderRuns(size_t gap, std::vector<ByteRun>* runs) const;
  void SetCount(char* b, int count);
  // Where the file ends: after its last block.
  uint64_t FileEnd() const;
  void RequireWritable();

  void MarkDirty(uint16_t n) { cache_.MarkDirty(n); }
  // A block changed after its runs were logged: its flush works them out again.
  void ForgetLoggedRuns(uint16_t n);

  std::unique_ptr<File> file_;
  JournaledFile door_;  // every write of the file passes through it
  Header header_;
  bool writable_;
  bool dirty_header_ = false;
  // The header's counters are stored for the flush to come (a redo batch
  // logged it as it will be written).
  bool header_ready_ = false;
  bool header_logged_ = false;  // ... and its changed bytes are in the journal
  std::string written_raw_;     // the header as the file holds it
  // The changed runs of the dirty blocks a redo batch logged (NoteChanges),
  // which its flush writes: worked out once, not again for the write.
  struct LoggedBlock {
    uint16_t block;
    size_t from, to;  // its runs in logged_runs_
  };
  std::vector<LoggedBlock> logged_blocks_;
  std::vector<ByteRun> logged_runs_;
  BlockCache cache_;
  size_t cache_limit_ = 4u << 20;
  // The block after the last one loaded: a miss there reads ahead.
  uint16_t next_sequential_ = 1;
  // Rises with each miss elsewhere, falls fast with misses that continue a walk.
  int random_score_ = 0;
  bool previous_sequential_ = true;  // the last miss continued the one before
  // The file's size as this writer left it (the open for writing keeps
  // other writers out), so that a flush need not ask the system.
  uint64_t file_size_ = 0;
};

}  // namespace pdx
