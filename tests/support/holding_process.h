// Another program holding something (a table open for writing, an
// alteration's record) for as long as a test needs it: a child process.
#pragma once

#include <sys/types.h>

#include <functional>

namespace pdx::test {

class HoldingProcess {
 public:
  // Runs `hold` in a child process and returns once the child calls the
  // `wait` it is given: the child then waits there, keeping what `hold`
  // holds, until Release().  `hold` must call `wait` exactly once.
  using Hold = std::function<void(const std::function<void()>& wait)>;
  explicit HoldingProcess(const Hold& hold);
  ~HoldingProcess();

  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True when the child started and reached its `wait`.
  bool holding() const { return holding_; }
  // Lets the child go on and waits for it; true when it ended with 0.
  bool Release();

 private:
  pid_t pid_ = -1;
  int done_fd_ = -1;  // the child reads it until it is closed here
  bool holding_ = false;
};

}  // namespace pdx::test
