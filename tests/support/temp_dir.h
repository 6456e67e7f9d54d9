// Temporary directories and whole files, for the tests of every layer.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pdx::test {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file's bytes; empty when it cannot be read.
std::string ReadBytes(const std::string& path);
// Writes `bytes` as the whole file, made or replaced.
void WriteBytes(const std::string& path, const std::string& bytes);
uint64_t FileSize(const std::string& path);
// Every regular file of a directory (not its subdirectories) with its bytes,
// by name: two of them compare equal when nothing was made, removed or changed.
std::map<std::string, std::string> FilesOf(const std::string& dir);
// Copies a directory tree (used for the read-only corpus); the copies are
// writable by their owner.
void CopyTree(const std::string& from, const std::string& to);

}  // namespace pdx::test
