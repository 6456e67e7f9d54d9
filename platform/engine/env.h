// The engine's only door to the operating system.  Everything the engine does
// to files goes through an Env, so that tests can put a failing one in its
// place (FaultEnv in the tests) and see that errors reach the caller and no
// table is left damaged.  Errors come out as EngineError(kIo) with the path and
// the system's text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pdx {

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at `offset`; returns how many were read (fewer only
  // at the end of the file).
  virtual size_t Read(uint64_t offset, size_t n, char* buf) = 0;
  // Reads `count` pieces of `each` bytes that lie one after another from
  // `offset` into bufs[0], bufs[1]...; returns how many bytes were read
  // (fewer only at the end of the file).  This one reads piece by piece.
  virtual size_t ReadScattered(uint64_t offset, char* const* bufs, size_t count, size_t each);
  virtual void Write(uint64_t offset, std::string_view data) = 0;
  virtual uint64_t Size() = 0;
  virtual void Truncate(uint64_t size) = 0;
  virtual void Sync() = 0;
  // Byte-range locks that belong to this open file and die with it (and
  // with the process): a shared or an exclusive lock on one byte at
  // `offset`, converting a lock this file already holds there.  False when
  // another open file holds a conflicting lock.  Offsets past the end of the
  // file are fine; the engine uses offsets no file reaches.
  virtual bool TryLock(uint64_t offset, bool exclusive) { return true; }
  const std::string& path() const { return path_; }

 protected:
  explicit File(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

enum class OpenMode {
  kRead,       // existing file, read only
  kReadWrite,  // existing file
  kCreate,     // new or truncated file, read and write
};

class Env {
 public:
  virtual ~Env() = default;
  // The process's real file system.
  static Env* Default();

  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  virtual bool FileExists(const std::string& path) = 0;       // a file, not a directory
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Names in `dir` (without "." and ".."); raises when the directory cannot be read.
  virtual std::vector<std::string> ListDir(const std::string& dir) = 0;
  // Replaces `to` if it exists.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual void Remove(const std::string& path) = 0;
  virtual void SyncDir(const std::string& dir) = 0;
  // Gives the file `from` the second name `to`, which must not exist.
  // False, with nothing done, where the file system has no second names
  // (the caller copies instead); raises for any other failure.
  virtual bool Link(const std::string& from, const std::string& to) { return false; }
};

// Joins a directory and a name with "/".
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace pdx
