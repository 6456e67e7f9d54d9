// The rollback journal of a table family: every batch of changes written to
// a table's files is all or nothing across a crash or a power cut.
//
// A batch is everything one Table::Flush writes (the .DB's blocks and
// header, the .MB's units, a new .PX, the blocks of secondary index files
// changed in place or new ones built whole), together
// with the blocks a full cache spills to the .DB before that flush.  The
// journal is the file NAME.~JN beside NAME.DB, present only while a batch is
// being written:
//
//   1. Before the first byte of a family file is overwritten, its old image
//      is appended to the journal; before a file grows, shrinks or first
//      appears, its old size (or that it did not exist) is.  These entries
//      are written and the journal synced (and, when it was just made, its
//      directory) before the change they guard is written.  Regions beyond a
//      file's old end need no image: the rollback cuts the file back.
//   2. A file that is replaced whole (the .PX and the index files, written
//      under a temporary name and synced) is first recorded, the journal
//      synced, then the old file renamed to NAME.EXT.~JB and the new one
//      renamed into place.
//   3. Commit: the family's written files are synced, the directory is
//      synced (renames), the journal is removed and the directory synced
//      again.  The removal is the commit point.  The ~JB files are then
//      removed; a crash may leave them, and the next writer sweeps them.
//
// A journal found by the next open of the table (any program of this
// project, holding the table alone) is hot: its entries are applied back
// (old images written back, sizes restored, files made by the batch
// removed, replaced files renamed back), the files synced, and the journal
// removed.  A rollback cut short is simply done again.  Each entry carries a checksum seeded with the journal's
// own salt, so a torn tail (a crash while the journal itself was written)
// ends the list: such entries guard changes that were never made.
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
  // Ends the batch: the caller has synced the files written in place.
  void Commit();

 private:
  void Begin();
  void Append(char kind, const std::string& payload);
  uint64_t OldSize(File& f);

  Env* env_;
  std::string dir_;
  std::string path_;  // the journal file
  uint64_t salt_ = 0;
  bool active_ = false;
  std::unique_ptr<File> file_;  // open once the first entries are written
  uint64_t written_ = 0;        // bytes of the journal on disk
  std::string pending_;         // entries not yet written
  // Per family file (by path): its old size, and the pieces noted.
  std::map<std::string, uint64_t> sizes_;
  std::map<std::string, std::unordered_set<uint64_t>> noted_;
  std::set<std::string> replaced_;     // paths replaced in this batch
  std::vector<std::string> backups_;  // ~JB files to remove after the commit
  bool dir_changed_ = false;          // renames or new files in this batch
};

// Whether table file `table_file` of `dir` has a journal beside it.
bool HasJournal(Env* env, const std::string& dir, const std::string& table_file);
// Rolls back the batch the journal describes and removes it.  The caller
// holds the table alone.  Raises EngineError when a file cannot be written
// (the journal is then kept for a later try).
void RollBackJournal(Env* env, const std::string& dir, const std::string& table_file);
// The journal's name and its backups' are in filename.h (JournalFileName,
// IsJournalBackupOf).  Without a journal, a backup is a leftover of a
// committed batch, which the open that recovers the table's leftovers removes.

}  // namespace pdx
