// An Env that trips at the Nth file operation of the kinds it watches
// (writes, syncs, renames, removals): it raises the error of a full disk, from
// then on if asked, or ends the process at once as a kill would.  Operations
// on the name it holds stuck fail always, as on a file that cannot be
// replaced (immutable).  A sweep counts the operations of a whole run with
// nothing armed, then trips each in turn.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/engine/env.h"
#include "platform/engine/error.h"

namespace pdx::test {

class TripEnv : public EnvWrapper {
 public:
  TripEnv() : EnvWrapper(Env::Default()) {}
  enum Kind : unsigned { kWrite = 1, kSync = 2, kRename = 4, kRemove = 8, kAll = 15 };
  enum class Action { kFail, kFailFromThenOn, kCrash };

  void Arm(unsigned kinds, int n, Action action) {
    kinds_ = kinds;
    trip_at_ = n;
    action_ = action;
    seen_ = 0;
  }
  void Stick(const std::string& name) { stuck_ = name; }
  int seen() const { return seen_; }
  bool tripped() const { return tripped_; }

  // Refuses a change of a stuck file.
  void Stuck(const std::string& path) {
    if (!stuck_.empty() && std::filesystem::path(path).filename() == stuck_) {
      Fail(ErrorKind::kIo, path, std::string("cannot replace: ") + std::strerror(EPERM));
    }
  }
  // Counts one operation; trips when it is the one.
  void Step(unsigned kind, const std::string& path) {
    if (kind != kSync) Stuck(path);
    if ((kinds_ & kind) == 0) return;
    ++seen_;
    if (trip_at_ == 0 || seen_ < trip_at_) return;
    if (seen_ > trip_at_ && action_ != Action::kFailFromThenOn) return;
    if (action_ == Action::kCrash) _exit(0);
    tripped_ = true;
    Fail(ErrorKind::kIo, path, std::string("write error: ") + std::strerror(ENOSPC));
  }

  class TripFile : public FileWrapper {
   public:
    TripFile(TripEnv* env, std::unique_ptr<File> base) : FileWrapper(std::move(base)), env_(env) {}
    void Write(uint64_t offset, std::string_view data) override {
      env_->Step(kWrite, path());
      FileWrapper::Write(offset, data);
    }
    void Truncate(uint64_t size) override {
      env_->Step(kWrite, path());
      FileWrapper::Truncate(size);
    }
    void Sync() override {
      env_->Step(kSync, path());
      FileWrapper::Sync();
    }

   private:
    TripEnv* env_;
  };

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    if (mode == OpenMode::kCreate) Step(kWrite, path);
    return std::make_unique<TripFile>(this, EnvWrapper::Open(path, mode));
  }
  void Rename(const std::string& from, const std::string& to) override {
    Stuck(from);  // a stuck file cannot go elsewhere either
    Step(kRename, to);
    EnvWrapper::Rename(from, to);
  }
  void Remove(const std::string& path) override {
    Step(kRemove, path);
    EnvWrapper::Remove(path);
  }
  void SyncDir(const std::string& dir) override {
    Step(kSync, dir);
    EnvWrapper::SyncDir(dir);
  }
  bool Link(const std::string& from, const std::string& to) override {
    Step(kWrite, to);
    return EnvWrapper::Link(from, to);
  }

 private:
  unsigned kinds_ = 0;
  int trip_at_ = 0;
  Action action_ = Action::kFail;
  int seen_ = 0;
  bool tripped_ = false;
  std::string stuck_;
};

}  // namespace pdx::test
