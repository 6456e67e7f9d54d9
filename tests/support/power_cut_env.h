// An in-memory file system that loses, at a power cut, what was not synced.
//
// File contents become durable with File::Sync, directory entries (a new
// file, a rename, a removal) with Env::SyncDir of their directory.  Every
// operation that changes something (a write, a truncation, a sync, a new
// file, a rename, a removal) is counted; CutAt(n) makes the nth one the
// moment the power goes: it is not carried out, it and everything after it
// raise EngineError(kIo), and AfterCut() gives the disk as the next boot
// finds it.  With `torn`, a random part of the writes not yet synced is
// found there too, sector by sector, as a disk that wrote some of its
// queue before the cut.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/env.h"

namespace pdx {
namespace test {

class PowerCutEnv : public Env {
 public:
  PowerCutEnv() = default;
  void AddDirectory(const std::string& dir) { dirs_.insert(dir); }

  // The nth operation from now on (1 = the next) is cut; 0: none.
  void CutAt(int n) { cut_at_ = n == 0 ? 0 : ops_ + n; }
  int operations() const { return ops_; }
  bool cut() const { return dead_; }
  // The disk after a cut now, as a new Env whose state is all durable.
  std::unique_ptr<PowerCutEnv> AfterCut(bool torn, uint32_t seed) const;

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override { return dirs_.count(path) > 0; }
  std::vector<std::string> ListDir(const std::string& dir) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;
  void SyncDir(const std::string& dir) override;

 private:
  friend class PowerCutFile;
  struct Change {
    bool truncate = false;
    uint64_t offset = 0;  // or the new size
    std::string data;
  };
  struct Inode {
    std::string data;     // as the running system sees it
    std::string durable;  // as the disk holds it
    std::vector<Change> unsynced;
  };
  // Counts one operation on `path`; raises when the power is (or has) gone.
  void Step(const std::string& path);

  std::map<std::string, std::shared_ptr<Inode>> names_;    // as the system sees them
  std::map<std::string, std::shared_ptr<Inode>> durable_;  // entries on disk
  std::set<std::string> dirs_;
  int ops_ = 0;
  int cut_at_ = 0;
  bool dead_ = false;
};

}  // namespace test
}  // namespace pdx
