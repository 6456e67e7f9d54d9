// A Paradox table: its .DB file, and its .MB file when it has BLOB fields.
// Files are found in their directory without regard to the case of their
// names ("books.DB" opens BOOKS.DB).
//
// Records are addressed by RecordId (block, slot).  An id stays valid until
// the next change of the table; after Delete, the id names the record that
// followed (see Delete).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/field.h"
#include "platform/engine/filename.h"

namespace pdx {

// The engine's parts a table is made of (platform/engine/internal/).
struct ChainScan;
class DataFile;
struct Header;
class IndexTree;
class IndexUpkeep;
class Journal;
class KeyOrder;
class Pager;
class RecordSource;
struct SecondaryIndex;

struct RecordId {
  uint16_t block = 0;  // 0: no record (end of table)
  int slot = 0;
  bool valid() const { return block != 0; }
  bool operator==(const RecordId& o) const { return block == o.block && slot == o.slot; }
};

// True when a rewrite of the table's structure left a marker or temporary
// files behind (finished or undone by the table's next writable open).
bool NeedsRecovery(Env* env, const std::string& dir, const std::string& table_file);

// Opens table file `file` of `dir` for reading and holds it as a writer
// does: others may read the table meanwhile, not write or restructure it.
// The file's contents are not read, so a table whose header is damaged can
// be held.  Raises kBusy when another user writes or restructures it.
std::unique_ptr<File> HoldTable(Env* env, const std::string& dir, const std::string& file);
// Makes a hold of HoldTable exclusive, as a restructure needs it: no other
// user may have the table open.  Raises kBusy otherwise.
void HoldTableAlone(File& held);

class IndexUpkeep;

// A walk over one index of an open table, in index order.  Values given to
// Seek and ComparePrefix are for the index's leading fields, as many as
// given.  A cursor stays usable across changes of the table: it finds its
// place again by its current entry.
class IndexCursor {
 public:
  virtual ~IndexCursor() = default;
  virtual void First() = 0;
  // The first entry whose leading fields are not below `prefix`.
  virtual void Seek(const Record& prefix) = 0;
  virtual bool Valid() = 0;
  virtual void Next() = 0;
  virtual RecordId record() = 0;
  // <0, 0, >0 as the current entry's leading fields sort before, equal or
  // after `prefix` (by the index's own comparison).
  virtual int ComparePrefix(const Record& prefix) = 0;
  // The index's fields, as positions in the table.
  virtual const std::vector<int>& field_positions() const = 0;
};

class Table;

// Opens a table for writing without verifying it first (see
// Table::VerifyStructure): for the engine's own steps on a table that they
// rely on nothing of (removing an index's files), that a step before has
// verified, or that the engine has just written itself (a rewrite's new
// files).  Declared for them in internal/restructure.h.
std::unique_ptr<Table> OpenUnverified(const std::string& dir, const std::string& name, Env* env);

class Table {
 public:
  // Opens the table `name` (with or without ".DB") in `dir`.  A table
  // opened for writing is verified first (VerifyStructure).
  static std::unique_ptr<Table> Open(const std::string& dir, const std::string& name, bool writable,
                                     Env* env = Env::Default());
  // Creates a new empty table; raises when a table of that name exists.
  // Fields are checked (names unique without regard to case, sizes, at most
  // 255, a record that fits the largest block).  key_fields > 0 makes a
  // keyed table whose first key_fields fields form the key.
  // `records`: how many records the table is made to take at once (a
  // rewrite's copy), so that its blocks are sized for them; 0 for a table
  // that starts empty.
  static void Create(const std::string& dir, const std::string& name,
                     const std::vector<FieldDef>& fields, int key_fields, Env* env = Env::Default(),
                     uint64_t records = 0);

  ~Table();

  const std::string& name() const;  // as the file system spells it
  const std::string& dir() const;
  const std::vector<FieldDef>& fields() const;
  int key_fields() const;
  uint32_t record_count() const;
  // What the header says of the file: its format version code (Paradox 3.0
  // to 7.0 as 3 to 12), block size in bytes, code page (0 when unsaid) and
  // sort order (language driver) name.
  int file_version() const;
  int block_size() const;
  int code_page() const;
  const std::string& sort_order_id() const;
  bool has_blob_file() const;
  // Lets go of the blocks the table's lookups keep cached beyond its own
  // cache limit (see DataFile::TrimCache).
  void TrimCache();
  // Position of a field: exact name first, then without regard to case; -1.
  int FieldIndex(const std::string& name) const;

  // Walking the chain.  First() on an empty table gives an invalid id.
  RecordId First();
  RecordId Next(RecordId id);
  // Raw record bytes (record_size() of them), valid until the next call.
  const char* RawRecord(RecordId id);

  Record Read(RecordId id);
  // The same into `out`, whose values keep their room: a walk that reads
  // every record into one Record allocates nothing per record.
  void ReadInto(RecordId id, Record* out);
  Value ReadField(RecordId id, int field);
  // The text of a BLOB field (bare bytes; the graphic prefix removed).
  std::string ReadBlob(const FieldDef& f, const char* field_bytes);
  // Raises as ReadBlob does when the field's BLOB reference does not
  // resolve, without reading the BLOB.
  void CheckBlob(const FieldDef& f, const char* field_bytes);
  // The length the BLOB field `field` of the record gives its BLOB (0 for
  // none), without reading the BLOB.
  uint32_t BlobLength(RecordId id, int field);

  // Adds a record: at the end of an unkeyed table, at its key's place in a
  // keyed one (a key already present raises kKeyViolation).  A NULL AutoInc
  // field gets the next number.  Returns where it went.
  RecordId Append(const Record& rec);
  // Adds records given as raw bytes (record_size() each) that are already
  // in the table's order: after the records of earlier calls in an unkeyed
  // table, in ascending key order, each above the last one present, in a
  // keyed one (checked: kInvalid otherwise, the table unchanged).  Their
  // BLOB fields must point into this table's own .MB.  Calls after the
  // first pass a whole number of blocks' worth (DataFile::BulkLoad); the
  // blocks go straight to the file, the primary index follows at the flush.
  void BulkLoad(const char* records, size_t count);
  // Replaces a record; in a keyed table a changed key moves it.  Returns
  // where the record now is.
  RecordId Update(RecordId id, const Record& rec);
  // Removes the record; returns the id of the record that followed it.
  RecordId Delete(RecordId id);

  // The first record whose key is not below the values of the leading key
  // fields, as many as given (a text wider than its field is cut, as only
  // its width can compare); invalid when none.
  RecordId SeekKey(const Record& prefix);

  // A cursor over the index `name` ("" or the primary key's own name: the
  // primary key), found without regard to case; kNotFound when absent.
  std::unique_ptr<IndexCursor> OpenIndex(const std::string& name);
  // Brings the secondary index files up to date with the changes since the
  // last flush (see Flush); each flush that changes them counts up
  // index_generation().
  void RefreshIndexes();
  uint64_t index_generation() const;
  // Secondary indexes built whole by flushes since the table was opened
  // (each index counts), rather than changed in place.
  uint64_t index_builds() const;

  // Takes the table for the caller alone (a restructure): no other user may
  // have it open.  Raises kBusy otherwise.
  void LockExclusive();

  // Raises EngineError(kCorrupt) when the table's block chain, free list,
  // counters (records, blocks in use, last block) or size (a block cut short
  // by the end of the file) are damaged, or a record's BLOB reference does
  // not resolve: the message is CheckTable's text for the first fault, with
  // RepairAdvice after it.  What every writer builds on: Open verifies each
  // table it opens for writing, before anything can be written.  One pass
  // over the .DB (internal/chain_scan.h), which also gives a keyed table its
  // block directory.  REQUIRES: no changes since the table was opened.
  void VerifyStructure();
  // VerifyStructure, unless this program verified the table before and its
  // files are as they were then (a large table is not walked twice: see
  // KnownSound).  REQUIRES: no changes since the table was opened.
  void VerifyStructureUnlessKnown();

  // Raises the AutoInc counter (it never goes down).
  void SetAutoIncrement(uint32_t value);

  // Writes everything changed since the last flush as one batch: the
  // blocks and header, the .MB, the .PX and the secondary indexes (their
  // rows changed in place, see index_upkeep.h, or built whole), all or
  // nothing across a crash (see doc/journal.md), durable once it
  // returns.  What it raises matches what the table holds:
  // - EngineError: the batch did not reach its commit point.  Its changes
  //   stay in memory (a later Flush or Close tries again); a table dropped
  //   now is put back as it was before the batch, at the latest by its next
  //   open.
  // - CommittedNotWritten: the batch reached its commit point, but the
  //   files could not all be written (a full disk).  The change is made: the
  //   journal writes it into the files at Close, when the table is dropped,
  //   or at the table's next open, whichever first can.  The table takes no
  //   more changes.
  // Close also checkpoints the journal; it raises CommittedNotWritten when
  // a committed batch is still not written.
  void Flush();
  void Close();
  // Drops every change since the last flush, for a caller whose batch must
  // add nothing after all (a load refused at its last line): what of it
  // reached the files already (BLOBs written the undo way) is put back
  // through the journal when the table is dropped, at the latest by its
  // next open.  The table takes no more changes.
  void Discard();
  // Turns the journal off (or on again) for a writer whose whole run is
  // undone some other way should it be cut short: the structure check
  // carrying values back into a table it keeps copies of.  Without it,
  // batches are written in place, and Close syncs the files.  A batch in
  // progress is written first.
  void SetJournaling(bool on);

  Env* env() const;

  // For the engine's own files beside this one (the check, the indexes'
  // cursors, the local SQL) and its tests, in types callers outside the
  // engine do not see.  The parts inside (platform/engine/internal/) read a
  // table's records through RecordsOf (internal/record_source.h) instead.
  const Header& header() const;
  DataFile& data_file();
  const std::vector<SecondaryIndex>& secondary_indexes() const;
  const KeyOrder& key_order() const;
  // The first record whose key is not below `key` (the key bytes of the
  // leading key fields, possibly fewer than all); invalid when none.
  RecordId Seek(const std::string& key);
  // The record whose primary key bytes are `key`, searched first in `hint`
  // (a block number), at `slot_hint` first in it when that is a slot of it;
  // invalid when absent.
  RecordId FindByKey(const std::string& key, uint16_t hint, int slot_hint = -1);
  // The journal of the table's batches (null when read only or when
  // journaling is off); tests bound its size.
  Journal* journal();

 private:
  friend std::unique_ptr<Table> OpenUnverified(const std::string& dir, const std::string& name,
                                               Env* env);
  // What the engine's parts that read the records see of the table
  // (internal/record_source.h).
  class Records;
  friend RecordSource& RecordsOf(Table& table);
  Table();
  // The pager through which the table's batches are written (null when
  // read only or when journaling is off).
  Pager* pager();
  static std::unique_ptr<Table> OpenFile(const std::string& dir, const std::string& name,
                                         bool writable, bool verify, Env* env);
  void Encode(const Record& rec, const char* old, std::string* encoded);
  // FieldOffsets of the table's fields, worked out once; also sets
  // whether any field is a BLOB.
  const std::vector<int>& Offsets();
  void ApplyAutoInc(Record* rec);
  void RaiseAutoInc(const Record& rec);
  void LoadDirectory();
  // The directory from a pass over the file (internal/chain_scan.h) made
  // with the table's key order.
  void BuildDirectory(ChainScan& scan);
  size_t DirectoryPosition(RecordId id);
  size_t FindBlockFor(const char* key, int key_bytes);
  RecordId InsertKeyed(const std::string& rec);
  void RemoveAt(RecordId id);
  // Brings the .PX up to date with the table's blocks and stages the blocks
  // that change (noted in the journal); WriteIndex writes them.
  void StageIndex();
  void WriteIndex();
  // The .PX changed in place, opened when first needed; null when it is to
  // be built whole at the next flush.
  IndexTree* PxTree();
  // Lets go of the .PX in place (its unwritten rows too): it is built whole
  // at the next flush.
  void DropPxTree();
  // Block changes the .PX follows as they are made: block `added` was put
  // after the block at directory position `at`; the block whose first key
  // was `key` left the chain; the first key of block `b` changed.
  void PxBlockAdded(size_t at, uint16_t added);
  void PxBlockRemoved(const std::string& key, uint16_t removed);
  void PxKeyChanged(uint16_t b);
  // The upkeep of the secondary indexes in place, or null when there is
  // none to do (no indexes, or they are to be built whole at the flush).
  IndexUpkeep* Upkeep();
  // After changes were noted: a batch that has grown so large that building
  // the indexes whole costs less turns to that.
  void LimitUpkeep();
  void UpdateIndexes(const std::string& old, const std::string& now, RecordId at);
  // The first `count` records of block `b` came there from another block:
  // the index rows that name their block follow them.
  void RecordsMoved(uint16_t b, int count);
  // Writes the journal's committed batches into the files (the recovery an
  // open would make) and ends the table's writing; raises
  // CommittedNotWritten when it cannot.
  void FinishCommitted();
  // The flush of a batch that commits the undo way (internal/pager.h):
  // `in_place` when the indexes' rows were changed in their blocks, but
  // those of `out_of_date` are to be built whole.
  void FlushUndo(bool in_place, const std::vector<SecondaryIndex>& out_of_date);
  // What was written of the indexes is undone with the batch should
  // anything fail: a later flush builds them whole.
  void BuildIndexesLater();
  // Raises when the table takes no changes.
  void RequireChangeable();

  // The table's state, kept out of this header (table.cc).
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace pdx
