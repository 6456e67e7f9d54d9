// The engine's only door to the operating system.  Everything the engine does
// to files goes through an Env, so that tests can put a failing one in its
// place (FaultEnv in the tests) and see that errors reach the caller and no
// table is left damaged.  Errors come out as EngineError(kIo) with the path and
// the system's text.
//
// The file utilities of platform/files work through an Env too, so that a
// program has one door to the system and one kind of lock: the byte-range
// locks of File::TryLock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pdx {

// What tells one state of a file from another without reading it: which
// file it is, its size, and the times of its last change of content and of
// any change at all (the second is set by the system, and no program can set
// it back).  `taken_ns` is the moment the stamp was taken, on the same clock;
// `step_ns` the coarsest step of the file system's times: two changes that
// close together may leave the same times.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  int64_t taken_ns = 0;
  int64_t step_ns = 0;
  bool SameState(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified_ns == o.modified_ns && changed_ns == o.changed_ns;
  }
};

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
  // The file's stamp as the system has it now; false where there is none
  // (this one: a file that is not simply the system's, such as a test's or
  // one seen through a journal, is never taken for an earlier state).
  virtual bool Stamp(FileStamp* out) { return false; }
  const std::string& path() const { return path_; }

 protected:
  explicit File(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

// The locks programs working on one catalogue take on a table's .DB file, at
// offsets no file reaches.  Every user of a table holds kStructureLockByte
// shared and a restructure holds it exclusive; a writer holds
// kWriteLockByte exclusive, and a reader that must see no write while it
// reads (a file copy) holds it shared.  A writer holds kBatchLockByte
// shared, and exclusive while a batch of its changes is being written: its
// journal, which it keeps between batches, guards a batch under way then.
inline constexpr uint64_t kStructureLockByte = 0x7FFFFFF0;
inline constexpr uint64_t kWriteLockByte = 0x7FFFFFF1;
inline constexpr uint64_t kBatchLockByte = 0x7FFFFFF2;

enum class OpenMode {
  kRead,       // existing file, read only
  kReadWrite,  // existing file
  kCreate,     // new or truncated file, read and write
};

// What a name in the file system stands for, as stat() tells it.
struct FileInfo {
  enum class Kind {
    kNone,  // nothing there
    kFile,  // a regular file
    kDirectory,
    kOther,  // a device, a socket, a pipe, a symbolic link whose target is gone
  };
  Kind kind = Kind::kNone;
  uint64_t size = 0;       // of a regular file
  bool read_only = false;  // the owner may not write it
  bool symlink = false;    // the name itself is a symbolic link (the rest is of its target)
  // Two names of one file have the same device and inode; 0 and 0 where the
  // file system does not tell.
  uint64_t device = 0;
  uint64_t inode = 0;
};

class Env {
 public:
  virtual ~Env() = default;
  // The process's real file system.
  static Env* Default();

  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  virtual bool FileExists(const std::string& path) = 0;  // a file, not a directory
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Names in `dir` (without "." and ".."); raises when the directory cannot be read.
  virtual std::vector<std::string> ListDir(const std::string& dir) = 0;
  // The names in `dir` of the family `base`: those that begin with `base`,
  // without regard to case (filename.h, SameFileName), and a dot, in no set
  // order.  This one lists the whole directory; the real file system's
  // keeps a mirror of the directory instead, so that a question about one
  // table costs the same in a directory of ten tables as of ten thousand.
  virtual std::vector<std::string> ListDirFamily(const std::string& dir, std::string_view base);
  // Replaces `to` if it exists.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual void Remove(const std::string& path) = 0;
  virtual void SyncDir(const std::string& dir) = 0;
  // Gives the file `from` the second name `to`, which must not exist.
  // False, with nothing done, where the file system has no second names
  // (the caller copies instead); raises for any other failure.
  virtual bool Link(const std::string& from, const std::string& to) { return false; }
  // What `path` names, following symbolic links.  This one knows only files
  // and directories, from FileExists, DirectoryExists and the file's size.
  virtual FileInfo GetFileInfo(const std::string& path);
  // Makes the directory `path` (one level); raises when it cannot.  This one
  // always raises (kUnsupported): an Env of files only.
  virtual void CreateDir(const std::string& path);
  // Gives `to` the whole content of `from` (both open, `to` empty) without
  // passing it through this process where the system can.  False, with
  // nothing written, where it cannot (the caller reads and writes).
  virtual bool CopyContents(File& from, File& to) { return false; }
  // What names this program to another one that finds its traces (the
  // record of an alteration it holds): its name and process id, as
  // "bookdb, process 4242"; empty where the system does not tell.
  virtual std::string Identity() { return ""; }
};

// A File that passes every call to another, for a test's File that changes
// a few of them (LevelDB's EnvWrapper, for files).
class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> target)
      : File(target->path()), target_(std::move(target)) {}
  File* target() const { return target_.get(); }

  size_t Read(uint64_t offset, size_t n, char* buf) override {
    return target_->Read(offset, n, buf);
  }
  size_t ReadScattered(uint64_t offset, char* const* bufs, size_t count, size_t each) override {
    return target_->ReadScattered(offset, bufs, count, each);
  }
  void Write(uint64_t offset, std::string_view data) override { target_->Write(offset, data); }
  uint64_t Size() override { return target_->Size(); }
  void Truncate(uint64_t size) override { target_->Truncate(size); }
  void Sync() override { target_->Sync(); }
  bool TryLock(uint64_t offset, bool exclusive) override {
    return target_->TryLock(offset, exclusive);
  }

 private:
  std::unique_ptr<File> target_;
};

// An Env that passes every call to another: the base of an Env that changes
// a few of them (a failing disk, a counter, a read-only user).
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    return target_->Open(path, mode);
  }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return target_->DirectoryExists(path); }
  std::vector<std::string> ListDir(const std::string& dir) override {
    return target_->ListDir(dir);
  }
  void Rename(const std::string& from, const std::string& to) override {
    target_->Rename(from, to);
  }
  void Remove(const std::string& path) override { target_->Remove(path); }
  void SyncDir(const std::string& dir) override { target_->SyncDir(dir); }
  bool Link(const std::string& from, const std::string& to) override {
    return target_->Link(from, to);
  }
  FileInfo GetFileInfo(const std::string& path) override { return target_->GetFileInfo(path); }
  void CreateDir(const std::string& path) override { target_->CreateDir(path); }
  // The target copies in the kernel only files it opened itself: the files
  // a wrapper hands out (its own File classes) are copied by reading and
  // writing, through the wrapper.
  bool CopyContents(File& from, File& to) override { return target_->CopyContents(from, to); }
  std::string Identity() override { return target_->Identity(); }

 private:
  Env* target_;
};

// Joins a directory and a name with "/".
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace pdx
