/*
 * Refuses the calls it overrides before they reach the base Env, all through one helper that
 * raises a kIo error; an open for reading is passed on and its file wrapped.
 */
#include "tests/support/read_only_env.h"

#include <cerrno>
#include <cstring>

#include "platform/engine/error.h"

namespace pdx::test {
namespace {

// Being noreturn lets Link, which returns bool, end without a return statement.
[[noreturn]] void Refuse(const std::string& path, const char* what) {
  Fail(ErrorKind::kIo, path, std::string(what) + ": " + std::strerror(EACCES));
}

class ReadOnlyFile : public FileWrapper {
 public:
  using FileWrapper::FileWrapper;
  bool TryLock(uint64_t offset, bool exclusive) override {
    // An exclusive request gets false without asking the base file; a shared one gets the base's
    // answer.
    return !exclusive && FileWrapper::TryLock(offset, exclusive);
  }
};

}  // namespace

std::unique_ptr<File> ReadOnlyEnv::Open(const std::string& path, OpenMode mode) {
  if (mode != OpenMode::kRead) Refuse(path, "cannot open");
  return std::make_unique<ReadOnlyFile>(EnvWrapper::Open(path, mode));
}

void ReadOnlyEnv::Rename(const std::string& from, const std::string&) {
  Refuse(from, "cannot rename");
}

void ReadOnlyEnv::Remove(const std::string& path) {
  Refuse(path, "cannot remove");
}

bool ReadOnlyEnv::Link(const std::string&, const std::string& to) {
  Refuse(to, "cannot create");
}

void ReadOnlyEnv::CreateDir(const std::string& path) {
  Refuse(path, "cannot create directory");
}

}  // namespace pdx::test
