#include "tests/support/read_only_env.h"

#include <cerrno>
#include <cstring>

#include "platform/engine/error.h"

namespace pdx::test {
namespace {

[[noreturn]] void Refuse(const std::string& path, const char* what) {
  Fail(ErrorKind::kIo, path, std::string(what) + ": " + std::strerror(EACCES));
}

}  // namespace

std::unique_ptr<File> ReadOnlyEnv::Open(const std::string& path, OpenMode mode) {
  if (mode != OpenMode::kRead) Refuse(path, "cannot open");
  return EnvWrapper::Open(path, mode);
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
