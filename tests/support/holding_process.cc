/*
 * Forks a child that runs the caller's function and stops at its wait, with two pipes for signals:
 * one byte on `ready` says it is holding, and closing `done` lets it go on.
 */
#include "tests/support/holding_process.h"

#include <sys/wait.h>
#include <unistd.h>

namespace pdx::test {

HoldingProcess::HoldingProcess(const Hold& hold) {
  int ready[2], done[2];
  if (pipe(ready) != 0) return;
  if (pipe(done) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(done[1]);  // so that the parent's close ends the read below
    hold([&] {
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(1);
      if (read(done[0], &c, 1) < 0) _exit(1);  // until the parent closes its end
    });
    // _exit skips the exit handlers and buffered output copied from the parent.
    _exit(0);
  }
  // Without this close, the read below would block forever if the child died before writing.
  close(ready[1]);
  close(done[0]);
  if (pid_ > 0) {
    char c = 0;
    holding_ = read(ready[0], &c, 1) == 1;
    done_fd_ = done[1];
  } else {
    close(done[1]);
  }
  close(ready[0]);
}

HoldingProcess::~HoldingProcess() {
  Release();
}

bool HoldingProcess::Release() {
  if (pid_ <= 0) return false;
  // Must come before waitpid, since the child is blocked until this end closes.
  if (done_fd_ >= 0) close(done_fd_);
  done_fd_ = -1;
  int status = 0;
  const bool waited = waitpid(pid_, &status, 0) == pid_;
  pid_ = -1;
  return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pdx::test
