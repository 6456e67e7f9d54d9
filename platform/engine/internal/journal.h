// The writer of a table family's journal (NAME.~JN), used by the family's
// pager (pager.h) alone: the protocol it carries out, its order of syncs
// and its commit points are in platform/engine/doc/journal.md; its bytes in
// journal_format.h; reading it back and recovery in journal_recovery.h.
//
// A batch is noted (Protect, WillCreate, Replace: old images, the undo way;
// or, between StartLogging and Seal, Log and LogSize: new images, the redo
// way), synced before what it guards is written, and ended by Commit (undo:
// the journal's removal is the commit point) or by Seal, the writes and
// EndBatch (redo: Seal's sync is the commit point).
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

  // Redo batches (doc/journal.md).  Off: every batch commits the undo way.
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
  // Leaves the journal file as it is, for a recovery (journal_recovery.h) to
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
