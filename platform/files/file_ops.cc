#include "platform/files/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/dir_search.h"

namespace files {
namespace {

constexpr size_t kCopyChunk = size_t{1} << 20;

// Closes a descriptor when the copy ends, however it ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a delayed write error
  // can show up only here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

bool StatIs(const std::string& path, bool want_dir) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) == want_dir;
}

void LockShared(int fd) {
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

ssize_t ReadSome(int fd, char* buf, size_t size) {
  ssize_t n;
  do {
    n = read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw EReadError("Stream read error");
  return n;
}

void WriteAll(int fd, const char* buf, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EWriteError("Stream write error");
    buf += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

bool FileExists(const std::string& path) {
  return StatIs(path, false);
}

bool DirectoryExists(const std::string& path) {
  return StatIs(path, true);
}

bool CreateDir(const std::string& path) {
  return mkdir(path.c_str(), 0777) == 0;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Copies a regular file to a regular file without passing the bytes through
// this process (copy_file_range: within the kernel, or on the file server).
// False when the system cannot do it for these files before anything was
// copied; the caller then copies by reading and writing.
bool CopyInKernel(int in, const struct stat& source_st, int out) {
  struct stat out_st;
  if (!S_ISREG(source_st.st_mode) || fstat(out, &out_st) != 0 || !S_ISREG(out_st.st_mode)) {
    return false;
  }
  bool copied = false;
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, kCopyChunk * 64, 0);
    if (n == 0) return true;
    if (n > 0) {
      copied = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (!copied && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
      return false;
    }
    if (errno == EIO && !copied) return false;  // the plain copy names which side failed
    throw EWriteError("Stream write error");
  }
}

void CopyFile(const std::string& source, const std::string& target) {
  Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat source_st;
  if (in.get() < 0 || fstat(in.get(), &source_st) != 0 || S_ISDIR(source_st.st_mode)) {
    throw EFOpenError("Cannot open file " + source);
  }
  LockShared(in.get());

  // The mode bits are checked, not left to open(): run as root, open() would
  // write over a read-only file.  Copying a file onto itself would truncate
  // it before it is read, so that too cannot be created.
  struct stat target_st;
  if (stat(target.c_str(), &target_st) == 0 &&
      ((target_st.st_mode & S_IWUSR) == 0 ||
       (target_st.st_dev == source_st.st_dev && target_st.st_ino == source_st.st_ino))) {
    throw EFCreateError("Cannot create file " + target);
  }
  Fd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) throw EFCreateError("Cannot create file " + target);

  if (CopyInKernel(in.get(), source_st, out.get())) {
    if (!out.Close()) throw EWriteError("Stream write error");
    return;
  }
  std::vector<char> buf(kCopyChunk);
  while (const ssize_t n = ReadSome(in.get(), buf.data(), buf.size())) {
    WriteAll(out.get(), buf.data(), static_cast<size_t>(n));
  }
  if (!out.Close()) throw EWriteError("Stream write error");
}

void LinkOrCopyFile(const std::string& source, const std::string& target) {
  struct stat source_st;
  if (lstat(source.c_str(), &source_st) != 0 || !S_ISREG(source_st.st_mode)) {
    CopyFile(source, target);  // raises what a copy would
    return;
  }
  struct stat target_st;
  if (lstat(target.c_str(), &target_st) == 0) {
    if (target_st.st_dev == source_st.st_dev && target_st.st_ino == source_st.st_ino) return;
    if (S_ISDIR(target_st.st_mode) || (target_st.st_mode & S_IWUSR) == 0) {
      throw EFCreateError("Cannot create file " + target);
    }
    // The new name is made beside the target and renamed over it, so that
    // the target is at every moment the old file or the new one.
    const std::string temp = target + ".~ln";
    unlink(temp.c_str());
    if (link(source.c_str(), temp.c_str()) == 0) {
      if (rename(temp.c_str(), target.c_str()) == 0) return;
      unlink(temp.c_str());
    }
  } else if (link(source.c_str(), target.c_str()) == 0) {
    return;
  }
  CopyFile(source, target);
}

bool DeleteFilesByMask(const std::string& mask) {
  const size_t slash = mask.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string() : mask.substr(0, slash == 0 ? 1 : slash);
  DirSearch search;
  SearchRec rec;
  for (bool found = search.FindFirst(mask, faAnyFile, &rec); found; found = search.FindNext(&rec)) {
    if (rec.Name[0] == '.' || (rec.Attr & (faDirectory | faVolumeID)) != 0) continue;
    if (unlink(JoinPath(dir, rec.Name).c_str()) != 0) return false;
  }
  return true;
}

}  // namespace files
