// A journal read back (its bytes: journal_format.h; how it is written:
// journal.h).  Recovery carries out what a hot journal holds on the
// family's files: its committed batches are written again in order, the
// batch after the last commit entry is undone.  Where that cannot be done
// (the disk has no room for what the batches add), JournalView shows the
// files as the recovery would leave them, writing nothing, so that the
// table can still be read as last committed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"

namespace pdx {

// Whether table file `table_file` of `dir` has a journal beside it.
bool HasJournal(Env* env, const std::string& dir, const std::string& table_file);

// Recovers the table from a hot journal (see journal.h: redoes its committed
// batches, undoes a trailing one), syncs the files and removes the journal.
// The caller holds the table alone.  Raises EngineError when a file cannot
// be written (DiskFull for want of room); the journal is then kept, and a
// later try does it all again.
void RollBackJournal(Env* env, const std::string& dir, const std::string& table_file);

// The files of `dir` as RollBackJournal of `table_file` would leave them,
// read through an Env that writes none of them: the family files' bytes
// with the journal's images laid over them and their sizes set, files the
// recovery would remove gone, files it would rename back under their names.
// The journal itself is not listed.  Files the journal does not name are
// the base Env's.  Opening a file of the view for writing, and renaming,
// removing or linking in its directory, are refused.
class JournalView : public EnvWrapper {
 public:
  // Reads the journal (raises as reading it does).
  JournalView(Env* env, const std::string& dir, const std::string& table_file);
  ~JournalView() override;

  // The bytes by which the recovery would make the family's files grow:
  // the room it needs, beyond the room their blocks already take.
  uint64_t growth() const;

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  bool FileExists(const std::string& path) override;
  std::vector<std::string> ListDir(const std::string& dir) override;
  FileInfo GetFileInfo(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;
  bool Link(const std::string& from, const std::string& to) override;

 private:
  struct Rep;
  // The name of `path` when it is a file of the view's directory, else "".
  std::string NameIn(const std::string& path) const;
  std::unique_ptr<Rep> rep_;
};

}  // namespace pdx
