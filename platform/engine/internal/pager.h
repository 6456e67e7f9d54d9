// The one door through which a batch's writes reach the files of a table
// family.  The file classes (data, BLOB, primary and secondary index
// files) never see the journal: they say which of their bytes a batch will
// change and hand them to their JournaledFile; the Pager of the family
// decides, by the way the batch commits, what goes to the journal and
// when, and Table::Flush asks it to commit.  How a batch is made all or
// nothing, and the journal's bytes: platform/engine/README.md.
//
// A batch commits one of two ways:
//   redo: every piece a batch writes is noted with its new bytes (the runs
//     that differ from what the file holds) and the file's new size; one
//     sync of the journal is the commit point; the files are written after
//     it, without a sync (CommitRedo).
//   undo: the old image of every piece is noted before it is written over
//     (and the journal synced first); the files are synced, and the
//     journal's removal is the commit point (CommitUndo).  A batch commits
//     this way when redo is off, when it makes or replaces files
//     (WillCreate, Replace), when blocks are written before its flush (a
//     full cache spilling) or past the journal (a bulk load).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/internal/byte_runs.h"

namespace pdx {

class Journal;

class Pager {
 public:
  // The pager of the family of table file `table_file` (NAME.DB) in `dir`.
  Pager(Env* env, std::string dir, const std::string& table_file);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // The writer's .DB, whose batch lock byte is held exclusive while a batch
  // is under way: readers elsewhere are kept out of a batch, not the table.
  void SetBatchLock(File* f);
  // Redo batches on (the table's ordinary writes); off: all undo.
  void SetRedo(bool on);
  // The journal itself, for tests that bound its size.
  Journal* journal() { return journal_.get(); }

  // Notes that the file `path` of the family is about to be made.
  void WillCreate(const std::string& path);
  // Puts `tmp` (written and synced) in place of `path`, keeping the old
  // file until the batch commits.
  void Replace(const std::string& tmp, const std::string& path);

  // Whether a batch has begun (something was noted or written).
  bool active() const;
  // Whether this batch may still commit the redo way.
  bool CanRedo() const;
  // Commits the batch the redo way: `note` hands the new images of all it
  // writes to the files' doors, the journal is sealed (the commit point),
  // then `write` writes the files.  A failure of `note` or of the sealing
  // is raised, the batch left as it was, nothing written; a failure of
  // `write`, after the commit point, is returned as its message: the
  // journal holds the batch and writes it again (Abandon, then recovery).
  std::optional<std::string> CommitRedo(const std::function<void()>& note,
                                        const std::function<void()>& write);
  // Commits the batch the undo way, when one began: `sync` first makes the
  // files it wrote in place durable.
  void CommitUndo(const std::function<void()>& sync);
  // Leaves the journal as it is for a recovery to carry out, and forgets
  // every batch; the batch lock is the caller's.  Not used to write again.
  void Abandon();
  // Makes what the committed batches wrote durable and removes the
  // journal.  Between batches only.
  void Checkpoint();

 private:
  friend class JournaledFile;
  std::unique_ptr<Journal> journal_;
};

// One file of the family as its class writes it: a door to the family's
// pager (none: the file is written as it is, unguarded).
class JournaledFile {
 public:
  explicit JournaledFile(File* file = nullptr, Pager* pager = nullptr)
      : file_(file), pager_(pager) {}
  void SetFile(File* file) { file_ = file; }
  void SetPager(Pager* pager) { pager_ = pager; }
  bool guarded() const { return pager_ != nullptr; }

  // Noting what a batch will write, before its commit:
  //
  // The file takes part in the batch (its size is noted, the undo way).
  void Touch();
  // The piece of `n` bytes at `offset`, whose new bytes are `data`, will be
  // written.  A redo batch logs its changed runs: `changed(runs)` appends
  // them (relative to the piece) to `*runs`, where they stay for the
  // caller; otherwise its old image is kept.
  template <typename Changed>
  void Note(uint64_t offset, size_t n, const char* data, std::vector<ByteRun>* runs,
            Changed&& changed) {
    if (pager_ == nullptr) return;
    if (!Logging()) {
      KeepOld(offset, n);
      return;
    }
    const size_t from = runs->size();
    changed(runs);
    LogRuns(offset, data, std::span<const ByteRun>(*runs).subspan(from));
  }
  // The file's new size is `size`, its size before `old_size`: a redo
  // batch logs it; the undo way keeps the bytes it cuts off.
  void NoteSize(uint64_t size, uint64_t old_size);
  // Keeps the old image of bytes [offset, offset + n), whichever way the
  // batch commits (n = 0: the size alone).
  void KeepOld(uint64_t offset, size_t n);
  // The file is about to be written past what the journal holds (a bulk
  // load): the batch commits the undo way.
  void WillWritePast();

  // Before pieces of `n` bytes at `offsets` are written.  In the flush of
  // a sealed redo batch each must have been noted: returns the index of
  // the first that was not (the caller refuses the write), or
  // offsets.size().  Otherwise (the undo way, a full cache spilling) their
  // old images are kept, the batch made to commit the undo way when there
  // are any, and the journal synced before the writes.
  size_t BeforeWrite(std::span<const uint64_t> offsets, size_t n);
  // Whether the batch is sealed: its writes must have been noted.
  bool Sealed() const;

  // The writes of a flush, once BeforeWrite allowed them: pieces handed in
  // file order with the runs of each that changed (relative to the piece).
  // Runs a short gap apart go out in one write when the bytes between are
  // at hand (in one piece, or in pieces that follow each other without a
  // gap).  One Writes at a time (it keeps its scratch between flushes).
  class Writes {
   public:
    explicit Writes(JournaledFile& door);
    // `data` (n bytes) lives until Write.
    void Add(uint64_t at, const char* data, size_t n, std::span<const ByteRun> changed);
    // Writes the runs; `*end` rises to the end of each run written.  Raises
    // as the file's writes do.
    void Write(uint64_t* end);

   private:
    struct Piece {
      uint64_t at;
      const char* data;
      size_t n;
      size_t chain;  // pieces that follow each other without a gap share it
    };
    struct Run {
      uint64_t begin, end;
      size_t first, last;  // the pieces it spans
    };
    File& file_;
    std::vector<Piece>& pieces_;
    std::vector<Run>& runs_;
  };

 private:
  bool Logging() const;
  void LogRuns(uint64_t offset, const char* data, std::span<const ByteRun> runs);

  File* file_;
  Pager* pager_;
};

}  // namespace pdx
