// An Env that fails on purpose.  It passes everything to another Env (the
// real file system by default: an EnvWrapper) and counts the writes, reads
// and syncs made through the files it opens; once armed, the Nth of them
// raises EngineError(kIo) with the file's path and the system's text for
// EIO, as a failing disk would.  With `sticky`, every later one fails too
// (the disk stays gone).  A full disk is its own fault: the Nth write that
// makes a file grow puts in the first half of its bytes (the room that was
// left) and raises DiskFull (ENOSPC); every later write that makes a file
// grow puts in what fits within the file's size and raises it too; writes
// within a file, smaller sizes, syncs and reads go through, until Disarm
// gives the room back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"

namespace pdx {
namespace test {

class FaultEnv : public EnvWrapper {
 public:
  explicit FaultEnv(Env* base = Env::Default()) : EnvWrapper(base) {}

  // Makes the nth write from now on fail (1 = the next one); 0 disarms.
  // Writes are File::Write and File::Truncate calls.
  void FailWrite(int n, bool sticky = true) { Arm(&write_, n, sticky); }
  // The same for File::Read calls.
  void FailRead(int n, bool sticky = true) { Arm(&read_, n, sticky); }
  // The same for File::Sync calls.
  void FailSync(int n, bool sticky = true) { Arm(&sync_, n, sticky); }
  // Fills the disk at the nth write from now on that makes a file grow
  // (1 = the next one); it stays full until Disarm.
  void FillDisk(int n) { Arm(&grow_, n, true); }
  void Disarm() {
    write_ = Counter();
    read_ = Counter();
    sync_ = Counter();
    grow_ = Counter();
  }

  // Calls made through this Env since it was made.
  int writes() const { return write_.seen; }
  int reads() const { return read_.seen; }
  int syncs() const { return sync_.seen; }
  int growing_writes() const { return grow_.seen; }
  // Faults raised so far, and the paths they named.
  const std::vector<std::string>& failed_paths() const { return failed_paths_; }

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;

 private:
  friend class FaultFile;
  struct Counter {
    int seen = 0;
    int fail_at = 0;  // 0: never
    bool sticky = false;
  };
  void Arm(Counter* c, int n, bool sticky);
  // Counts one call; raises when it is the one to fail.
  void Count(Counter* c, const std::string& path, const char* what);
  // Counts a write that makes a file grow; true when the disk is full.
  bool Full();

  Counter write_;
  Counter read_;
  Counter sync_;
  Counter grow_;
  std::vector<std::string> failed_paths_;
};

// The fault sweep: runs `work` with the nth write (or read) failing, for
// n = 1, 2, ... until the work gets through without a fault; `after` checks
// what is left after each failure.  Every failure must be an
// EngineError(kIo) whose message is the failed file's path and the system's
// text, unchanged, or a CommittedNotWritten whose note holds that text (the
// work's change was committed before the fault); a fault the work swallows
// fails the test.
void ForEachFault(bool writes, const std::function<void(FaultEnv*)>& work,
                  const std::function<void(const std::string& failed)>& after);

}  // namespace test
}  // namespace pdx
