// The journal of a table family: every batch of changes written to a
// table's files is all or nothing across a crash or a power cut.
//
// A batch is everything one Table::Flush writes (the .DB's blocks and
// header, the .MB's units, the .PX's changed blocks, the blocks of secondary
// index files changed in place or new ones built whole), together with the
// blocks a full cache spills before that flush.  The journal is the file
// NAME.~JN beside NAME.DB.  Its entries carry a checksum seeded with the
// journal's own salt, so a torn tail (a crash while the journal itself was
// written) ends the list: such entries guard changes that were never made.
//
// Two ways to commit a batch:
//
// Redo (SetRedo(true), the table's ordinary writes): the flush appends the
// new image of every block and region it will write (of a header, the bytes
// that changed) and the files' new sizes (Log, LogSize), then a commit entry, and syncs the journal
// once (Seal).  The commit point is the return of that sync: before it, a
// failure leaves no commit entry in the file (the room for the entries is
// made, zeros, before they are written, so that a full disk fails before
// any of them; a commit entry a failed write or sync may have left is
// written over), and a recovery undoes the batch; from it on, the batch
// is the table's, and a failure to write the files is not a failure of
// the change: the journal writes them again.  The family files are then
// written without a sync: readers in other programs see them at once, and
// the journal, which stays, can write them again.  Later batches append to
// the same journal.  A checkpoint (Checkpoint: at Close,
// before journaling is turned off) syncs every family file the journal's batches wrote and removes
// the journal.  When the journal has grown past a bound (EndBatch), the checkpoint keeps the file:
// after the sync, a new salt is written in its header and synced, and the next batches write over
// the old entries, which no longer pass their checksums.
//
// Undo (no redo, or a batch that replaces files whole, makes a file,
// writes past the journal (BulkLoad) or spills: MustSyncFiles):
//   1. Before the first byte of a family file is overwritten, its old image
//      is appended to the journal; before a file grows, shrinks or first
//      appears, its old size (or that it did not exist) is.  These entries
//      are written and the journal synced (and, when it was just made, its
//      directory) before the change they guard is written.  Regions beyond a
//      file's old end need no image: the rollback cuts the file back.
//   2. A file that is replaced whole (index files built whole, a missing
//      .PX, written under a temporary name and synced) is first recorded, the journal
//      synced, then the old file renamed to NAME.EXT.~JB and the new one
//      renamed into place.  Before the first such rename, the files that
//      earlier redo batches wrote are synced: the rename must not move a
//      file whose committed writes are only in the journal.
//   3. Commit: the family's written files are synced (those of earlier redo
//      batches in the journal too), the directory is synced (renames), the
//      journal is removed and the directory synced again.  The removal is
//      the commit point.  The ~JB files are then removed; a crash may leave
//      them, and the next writer sweeps them.
// A batch whose full cache spills blocks before its flush (a large batch)
// commits the undo way too: the spilled blocks are written before the
// commit, guarded by their old images.
//
// A journal found by an open of the table that holds it alone (any program
// of this project) is hot; one whose table a live writer holds (its write
// lock taken) is that writer's and is left alone: the open goes on, unless
// a batch of that writer is under way (SetBatchLock), when the table is
// busy.  Recovery of a hot journal: the committed batches are written again in order (new images,
// new sizes; files a later replacement moved away are passed over: they
// were synced before), then the trailing batch without a commit entry is
// undone (old images written back, sizes restored, files made by the batch
// removed, replaced files renamed back), the files synced, and the journal
// removed.  A recovery cut short is simply done again.
//
// Several tables in one batch: callers that change two tables together
// (links and the books that depend on them) flush the table whose change
// the other depends on first; each flush is atomic and durable on its own,
// so a crash between them leaves a state the next run can finish.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/filename.h"
#include "platform/engine/internal/journal_recovery.h"

namespace pdx {

class Journal {
 public:
  // The journal of table file `table_file` (NAME.DB) in `dir`.
  Journal(Env* env, std::string dir, const std::string& table_file);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Notes the old state of bytes [offset, offset + n) of `f`, a file of the
  // family about to be written there: its size on first sight in this batch,
  // and the old bytes of the part that lies within that size.  Calls for one
  // file use the same (offset, n) pieces each time (blocks, units, the
  // header); a piece noted once in a batch is not noted again.  n = 0 notes
  // the size alone (the file is about to grow).
  void Protect(File& f, uint64_t offset, size_t n);
  // Notes that the file `path` of the family does not exist yet and is about
  // to be made; syncs the journal at once.
  void WillCreate(const std::string& path);
  // Writes what was noted and syncs the journal: called before the guarded
  // writes.  Nothing to write: nothing done.
  void Sync();
  // Puts `tmp` (written and synced) in place of `path`, keeping the old file
  // until the commit.
  void Replace(const std::string& tmp, const std::string& path);

  // Whether a batch has begun (something was noted).
  bool active() const { return active_; }
  // Ends the batch the undo way: the caller has synced the files written in
  // place.  Also a checkpoint: the journal is removed.
  void Commit();

  // The writer's .DB, on which the journal holds kBatchLockByte exclusive
  // while a batch is under way (shared otherwise): readers in other
  // programs are kept out of a batch under way, not out of the table.
  void SetBatchLock(File* f) { batch_lock_ = f; }

  // Redo batches (see above).  Off: every batch commits the undo way.
  void SetRedo(bool on) { redo_ = on; }
  // Whether this batch may still commit the redo way.
  bool CanRedo() const { return redo_ && !must_sync_; }
  // The batch writes what the journal does not hold (a file made or
  // replaced, blocks written past the cache): it commits the undo way.
  void MustSyncFiles() { must_sync_ = true; }
  // The flush of a redo batch: Log and LogSize note the new images of what
  // it will write (logging() is true until Seal), Seal appends the commit
  // entry and syncs the journal; the writes follow (sealed() is true until
  // EndBatch), each of which must have been logged (Logged).  A batch with
  // nothing logged and nothing written before is no batch: Seal ends it.
  void StartLogging();
  bool logging() const { return phase_ == Phase::kLogging; }
  bool sealed() const { return phase_ == Phase::kSealed; }
  void Log(File& f, uint64_t offset, std::string_view bytes);
  void LogSize(File& f, uint64_t size);
  bool Logged(File& f, uint64_t offset) const;
  // Marks the piece at `offset` logged (its changed bytes went in through
  // Log, in one entry or in runs of their own, or none changed): the pieces
  // whose writes check Logged.
  void NoteLogged(File& f, uint64_t offset) { logged_[f.path()].insert(offset); }
  void Seal();
  // Drops what was logged since StartLogging (the flush failed before
  // Seal's sync, or in it); the batch stays as it was.
  void AbortLogging();
  // Ends a sealed batch; a journal grown past its bound is checkpointed
  // and starts over in place.  Never raises: the batch is committed, and a
  // checkpoint that fails is tried again later.
  void EndBatch();
  // Leaves the journal file as it is, for a recovery (RollBackJournal) to
  // finish its committed batches: closes it and forgets every batch.  The
  // batch lock is left as it is, to the caller.  The object is not used
  // to write again.
  void Abandon();
  // Makes the files the journal's committed batches wrote durable and
  // removes the journal.  Between batches only.
  void Checkpoint();
  // The size past which EndBatch checkpoints (8 MiB; tests make it small).
  void SetCheckpointBytes(uint64_t bytes) { checkpoint_bytes_ = bytes; }

 private:
  enum class Phase { kNone, kLogging, kSealed };
  void Begin();
  // Makes the file's room reach `end`, in steps of its growth, with zeros.
  void Grow(uint64_t end);
  // Writes over the commit entry at `at` of a batch whose sealing failed.
  void Revoke(uint64_t at);
  void Append(char kind, const std::string& payload);
  // An entry of a file's size (old or new, by `kind`): its name and the size.
  void AppendSize(char kind, const std::string& path, uint64_t size);
  uint64_t OldSize(File& f);
  // Syncs the family files written since the last checkpoint.
  void SyncWritten();
  void ClearBatch();

  Env* env_;
  std::string dir_;
  std::string path_;  // the journal file
  uint64_t salt_ = 0;
  bool active_ = false;
  std::unique_ptr<File> file_;  // open once the first entries are written
  uint64_t written_ = 0;        // bytes of the journal's entries on disk
  uint64_t room_ = 0;           // the file's size (zeros past written_)
  std::string pending_;         // entries not yet written
  // Per family file (by path): its old size, and the pieces noted.
  std::map<std::string, uint64_t> sizes_;
  std::map<std::string, std::unordered_set<uint64_t>> noted_;
  std::set<std::string> replaced_;    // paths replaced in this batch
  std::vector<std::string> backups_;  // ~JB files to remove after the commit
  bool dir_changed_ = false;          // renames or new files in this batch
  bool redo_ = false;
  bool must_sync_ = false;  // this batch commits the undo way
  Phase phase_ = Phase::kNone;
  size_t logging_from_ = 0;  // pending_'s size when the logging began
  bool was_active_ = false;  // the batch had begun before the logging
  uint64_t checkpoint_bytes_;
  File* batch_lock_ = nullptr;
  // New images logged in this batch, by file.
  std::map<std::string, std::unordered_set<uint64_t>> logged_;
  // Family files written since the last checkpoint (synced by the next one).
  std::set<std::string> written_files_;
};

// The journal's name and its backups' are in filename.h (JournalFileName,
// IsJournalBackupOf).  Without a journal, a backup is a leftover of a
// committed batch, which the open that recovers the table's leftovers removes.

}  // namespace pdx
