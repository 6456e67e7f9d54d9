// The disk as a user sees it who may only read (a read-only mount, files of
// mode 444 for a user who is not root): every open for writing, new name,
// rename and removal is refused with the system's "Permission denied", and
// a file open for reading takes no exclusive lock (the system refuses one
// on a file that is not open for writing).
#pragma once

#include "platform/engine/env.h"

namespace pdx::test {

class ReadOnlyEnv : public EnvWrapper {
 public:
  explicit ReadOnlyEnv(Env* base = Env::Default()) : EnvWrapper(base) {}

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;
  bool Link(const std::string& from, const std::string& to) override;
  void CreateDir(const std::string& path) override;
};

}  // namespace pdx::test
