// The POSIX Env: the one file of the engine that makes system calls.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/engine/env.h"
#include "platform/engine/error.h"
#include "platform/engine/filename.h"

namespace pdx {
namespace {

[[noreturn]] void SysFail(const std::string& path, const char* what, int err) {
  if (err == ENOSPC || err == EDQUOT) {
    throw DiskFull(FileText(path) + ": " + what + ": " + std::strerror(err));
  }
  FailFile(ErrorKind::kIo, path, std::string(what) + ": " + std::strerror(err));
}

// The type and size of `path` under `dirfd` (of `dirfd` itself with
// AT_EMPTY_PATH), without its times.  Asking for a file's times (stat,
// fstat) marks them as seen, and on Linux 6.13 and later the next change of
// such a file takes a fine-grained time, which moves the time every later
// change of any file takes: each write then dirties its file's inode, and a
// sync writes the inode as well as the data, a second trip to the disk.
// Where statx is missing (ENOSYS), fstatat.
bool TypeAndSize(int dirfd, const char* path, int flags, mode_t* mode, uint64_t* size) {
  struct statx sx;
  if (::statx(dirfd, path, flags, STATX_TYPE | STATX_SIZE, &sx) == 0) {
    *mode = sx.stx_mode;
    *size = sx.stx_size;
    return true;
  }
  if (errno != ENOSYS) return false;
  struct stat st;
  if (::fstatat(dirfd, path, &st, flags) != 0) return false;
  *mode = st.st_mode;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

constexpr size_t kWritebackHint = 256 * 1024;
// The largest piece one pwrite writes.  The page cache holds what one
// write brings in as one folio of about the write's size, and a later small
// write into a large folio walks all of its blocks: on ext4, a 200-byte
// write into a file written in 1 MiB pieces took 5.5 us, into one written
// in 64 KiB pieces 2.7 us.  Tables are written whole once and then changed
// a few bytes at a time, so their large writes go out in pieces.
constexpr size_t kMaxPiece = 64 * 1024;

// File systems whose every change the kernel notes (inotify): local ones.
// A network file system's changes made by another machine are not noted.
// Their times are kept to the nanosecond, taken from the kernel's clock.
bool ChangesNoted(int dirfd) {
  struct statfs fs;
  if (::fstatfs(dirfd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: return true;
    default: return false;
  }
}

class PosixFile : public File {
 public:
  PosixFile(std::string path, int fd) : File(std::move(path)), fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  size_t Read(uint64_t offset, size_t n, char* buf) override {
    return ReadScattered(offset, &buf, 1, n);
  }

  // Asks for the times, which marks them as seen (see TypeAndSize): asked
  // once per open of a large table only.
  bool Stamp(FileStamp* out) override {
    struct statx sx;
    constexpr unsigned kMask = STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if (::statx(fd_, "", AT_EMPTY_PATH, kMask, &sx) != 0 || (sx.stx_mask & kMask) != kMask) {
      return false;
    }
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](int64_t s, int64_t n) { return s * 1000000000 + n; };
    out->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->inode = sx.stx_ino;
    out->size = sx.stx_size;
    out->modified_ns = ns(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    out->changed_ns = ns(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    out->taken_ns = ns(now.tv_sec, now.tv_nsec);
    // A local file system takes its times from the kernel's coarse clock,
    // a step of a few milliseconds (since Linux 6.13 a change after a stamp
    // takes a finer time); others may keep whole seconds, FAT two.
    out->step_ns = 2'000'000'000;
    struct timespec res;
    if (ChangesNoted(fd_) && ::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0) {
      out->step_ns = 2 * std::max<int64_t>(ns(res.tv_sec, res.tv_nsec), 1'000'000);
    }
    return true;
  }

  size_t ReadScattered(uint64_t offset, char* const* bufs, size_t count, size_t each) override {
    // preadv takes at most IOV_MAX pieces a call, and may stop part-way
    // through one: the rest is asked for again.
    constexpr size_t kMaxPieces = 64;
    const size_t total = count * each;
    size_t done = 0;
    while (done < total) {
      iovec io[kMaxPieces];
      size_t k = done / each;
      int n = 0;
      for (size_t from = done % each; k < count && n < static_cast<int>(kMaxPieces);
           ++k, from = 0) {
        io[n].iov_base = bufs[k] + from;
        io[n].iov_len = each - from;
        ++n;
      }
      ssize_t r = ::preadv(fd_, io, n, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        SysFail(path(), "read error", errno);
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }

  void Write(uint64_t offset, std::string_view data) override {
    size_t done = 0;
    while (done < data.size()) {
      const size_t n = std::min(data.size() - done, kMaxPiece);
      ssize_t r = ::pwrite(fd_, data.data() + done, n, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        SysFail(path(), "write error", errno);
      }
      done += static_cast<size_t>(r);
    }
    // A large write (a bulk load, a whole index) starts on its way to the
    // disk at once, so that the sync that ends the work has less to wait
    // for.  Only a hint: errors are left to the sync.
    if (data.size() >= kWritebackHint) {
      ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(data.size()),
                        SYNC_FILE_RANGE_WRITE);
    }
  }

  uint64_t Size() override {
    mode_t mode;
    uint64_t size;
    if (!TypeAndSize(fd_, "", AT_EMPTY_PATH, &mode, &size)) SysFail(path(), "stat error", errno);
    return size;
  }

  void Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) SysFail(path(), "truncate error", errno);
  }

  void Sync() override {
    if (::fdatasync(fd_) != 0) SysFail(path(), "sync error", errno);
  }

  bool TryLock(uint64_t offset, bool exclusive) override {
    struct flock fl = {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = 1;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno == EBADF) return false;  // read-only file: no exclusive lock
    SysFail(path(), "lock error", errno);
  }

  // Copies within the kernel (or on the file server) from where `from`
  // stands to its end.  False when the system cannot do it for these files
  // before anything was copied.
  bool CopyTo(PosixFile& to) {
    bool copied = false;
    for (;;) {
      const ssize_t n = ::copy_file_range(fd_, nullptr, to.fd_, nullptr, kCopyRangeChunk, 0);
      if (n == 0) return true;
      if (n > 0) {
        copied = true;
        continue;
      }
      if (errno == EINTR) continue;
      if (!copied && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == EBADF || errno == EIO)) {
        return false;  // the plain copy names which side failed
      }
      SysFail(to.path(), "write error", errno);
    }
  }

 private:
  static constexpr size_t kCopyRangeChunk = size_t{64} << 20;
  int fd_;
};

// The names of a directory read once: the entries whose names have a dot,
// by their part before the first dot, folded (a family's base).
using FamilyMap = std::unordered_map<std::u32string, std::vector<std::string>>;

std::u32string FamilyKey(std::string_view name) {
  return FoldedFileName(name.substr(0, name.find('.')));
}

void AddName(FamilyMap* map, std::string_view name) {
  if (name.find('.') == std::string_view::npos) return;
  std::vector<std::string>& names = (*map)[FamilyKey(name)];
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

void RemoveName(FamilyMap* map, std::string_view name) {
  if (name.find('.') == std::string_view::npos) return;
  auto it = map->find(FamilyKey(name));
  if (it == map->end()) return;
  std::erase(it->second, name);
  if (it->second.empty()) map->erase(it);
}

// Mirrors of the directories this process asks about by family, each read
// once and then kept up to date from the kernel's notes of the changes made
// to it, by this process or any other (inotify): a table's open asks for
// its family, and a listing per open would read the whole directory, whose
// size grows with the number of tables.  A mirror is of a directory's inode
// (a path is looked up at each question, so a directory renamed or
// replaced is seen), dropped when the kernel's queue of notes overflows or
// the directory goes, and never made on a file system whose changes are not
// all noted.
class DirectoryMirrors {
 public:
  // The names of `dir` in the family `base`; false when no mirror can be
  // kept of `dir` (the caller lists it).
  bool Family(const std::string& dir, std::string_view base, std::vector<std::string>* out) {
    struct statx sx;
    if (::statx(AT_FDCWD, dir.c_str(), 0, STATX_TYPE | STATX_INO, &sx) != 0 ||
        !S_ISDIR(sx.stx_mode)) {
      return false;
    }
    const Inode inode{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
    std::lock_guard<std::mutex> lock(mu_);
    if (!Ready()) return false;
    Drain();
    auto found = watch_of_.find(inode);
    if (found == watch_of_.end()) {
      const int wd = Mirror(dir, inode);
      if (wd < 0) return false;
      Drain();  // the changes made while it was read
      found = watch_of_.find(inode);
      if (found == watch_of_.end()) return false;  // gone again at once
    }
    const FamilyMap& names = mirrors_[found->second].names;
    auto it = names.find(FamilyKey(base));
    out->clear();
    if (it != names.end()) {
      for (const std::string& n : it->second) {
        if (StartsWithBase(n, base)) out->push_back(n);
      }
    }
    return true;
  }

 private:
  using Inode = std::pair<uint64_t, uint64_t>;  // device, inode
  struct Entry {
    Inode inode;
    FamilyMap names;
  };

  // A child made by fork() shares its parent's queue of notes: it would
  // take the parent's notes away.  It starts over with a queue of its own.
  bool Ready() {
    if (owner_ != ::getpid()) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = kNotYet;
      mirrors_.clear();
      watch_of_.clear();
      owner_ = ::getpid();
    }
    if (fd_ == kNotYet) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd_ >= 0;
  }

  // Watches the directory first, then reads it: a change made meanwhile is
  // both read and noted, and the notes applied in order leave the truth.
  // The watch, -1 when none can be kept.
  int Mirror(const std::string& dir, Inode inode) {
    const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return -1;
    struct stat st;
    if (!ChangesNoted(dirfd) || ::fstat(dirfd, &st) != 0 || st.st_dev != inode.first ||
        st.st_ino != inode.second) {
      ::close(dirfd);
      return -1;
    }
    const int wd = ::inotify_add_watch(
        fd_, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    DIR* d = wd < 0 ? nullptr : ::fdopendir(dirfd);
    if (d == nullptr) {
      ::close(dirfd);
      return -1;
    }
    Entry entry{inode, {}};
    while (struct dirent* e = ::readdir(d)) AddName(&entry.names, e->d_name);
    ::closedir(d);
    // The same directory under another watch (a path that led elsewhere
    // when it was first watched) is replaced.
    if (auto old = mirrors_.find(wd); old != mirrors_.end()) watch_of_.erase(old->second.inode);
    watch_of_[inode] = wd;
    mirrors_[wd] = std::move(entry);
    return wd;
  }

  void Drain() {
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) Reset();
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        if ((ev->mask & IN_Q_OVERFLOW) != 0) {
          Reset();
          return;
        }
        auto it = mirrors_.find(ev->wd);
        if (it == mirrors_.end()) continue;
        if ((ev->mask & IN_IGNORED) != 0) {  // the directory is gone
          watch_of_.erase(it->second.inode);
          mirrors_.erase(it);
        } else if (ev->len > 0 && (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
          AddName(&it->second.names, ev->name);
        } else if (ev->len > 0 && (ev->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
          RemoveName(&it->second.names, ev->name);
        }
      }
    }
  }

  // Notes were lost: every mirror is dropped, and read again when asked.
  void Reset() {
    ::close(fd_);
    fd_ = kNotYet;
    mirrors_.clear();
    watch_of_.clear();
  }

  static constexpr int kNotYet = -2;
  std::mutex mu_;
  int fd_ = kNotYet;
  pid_t owner_ = 0;                // the process that made fd_
  std::map<int, Entry> mirrors_;   // by watch
  std::map<Inode, int> watch_of_;  // the watch of a directory
};

class PosixEnv : public Env {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    // O_NONBLOCK: a FIFO in a table's place must not hold the open up
    // waiting for a writer; it is refused below like every other file that
    // is not a regular one.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      case OpenMode::kReadWrite: flags |= O_RDWR; break;
      case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd;
    if (mode == OpenMode::kRead) {
      // Read-write where the file allows it, so that an exclusive lock can
      // be taken; nothing writes through a handle opened for reading.
      fd = ::open(path.c_str(), O_CLOEXEC | O_NONBLOCK | O_RDWR);
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(path.c_str(), flags);
      }
    } else {
      fd = ::open(path.c_str(), flags, 0644);
    }
    if (fd < 0) SysFail(path, "cannot open", errno);
    mode_t type;
    uint64_t size;
    if (!TypeAndSize(fd, "", AT_EMPTY_PATH, &type, &size)) {
      const int err = errno;
      ::close(fd);
      SysFail(path, "stat error", err);
    }
    if (!S_ISREG(type)) {
      ::close(fd);
      FailFile(ErrorKind::kIo, path,
               S_ISDIR(type) ? "cannot open: is a directory" : "cannot open: not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<PosixFile>(path, fd);
  }

  bool FileExists(const std::string& path) override {
    mode_t mode;
    uint64_t size;
    return TypeAndSize(AT_FDCWD, path.c_str(), 0, &mode, &size) && !S_ISDIR(mode);
  }

  bool DirectoryExists(const std::string& path) override {
    mode_t mode;
    uint64_t size;
    return TypeAndSize(AT_FDCWD, path.c_str(), 0, &mode, &size) && S_ISDIR(mode);
  }

  std::vector<std::string> ListDir(const std::string& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) SysFail(dir, "cannot read directory", errno);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
  }

  std::vector<std::string> ListDirFamily(const std::string& dir, std::string_view base) override {
    std::vector<std::string> out;
    if (mirrors_.Family(dir, base, &out)) return out;
    return Env::ListDirFamily(dir, base);
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) SysFail(from, "cannot rename", errno);
  }

  void Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) SysFail(path, "cannot remove", errno);
  }

  bool Link(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    // No second names here: another file system, or one without links.
    if (errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) return false;
    SysFail(to, "cannot create", errno);
  }

  FileInfo GetFileInfo(const std::string& path) override {
    FileInfo info;
    struct stat st;
    struct stat lst;
    const bool linked = ::lstat(path.c_str(), &lst) == 0;
    if (!linked) return info;
    info.symlink = S_ISLNK(lst.st_mode);
    if (::stat(path.c_str(), &st) != 0) st = lst;  // a link whose target is gone
    if (S_ISREG(st.st_mode)) {
      info.kind = FileInfo::Kind::kFile;
      info.size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      info.kind = FileInfo::Kind::kDirectory;
    } else {
      info.kind = FileInfo::Kind::kOther;
    }
    info.read_only = (st.st_mode & S_IWUSR) == 0;
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    return info;
  }

  void CreateDir(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) SysFail(path, "cannot create directory", errno);
  }

  bool CopyContents(File& from, File& to) override {
    auto* in = dynamic_cast<PosixFile*>(&from);
    auto* out = dynamic_cast<PosixFile*>(&to);
    return in != nullptr && out != nullptr && in->CopyTo(*out);
  }

  std::string Identity() override {
    return std::string(program_invocation_short_name) + ", process " + std::to_string(::getpid());
  }

  void SyncDir(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // best effort: some file systems refuse
    ::fsync(fd);
    ::close(fd);
  }

 private:
  DirectoryMirrors mirrors_;
};

}  // namespace

size_t File::ReadScattered(uint64_t offset, char* const* bufs, size_t count, size_t each) {
  size_t done = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t got = Read(offset + k * each, each, bufs[k]);
    done += got;
    if (got < each) break;
  }
  return done;
}

FileInfo Env::GetFileInfo(const std::string& path) {
  FileInfo info;
  if (DirectoryExists(path)) {
    info.kind = FileInfo::Kind::kDirectory;
  } else if (FileExists(path)) {
    info.kind = FileInfo::Kind::kFile;
    info.size = Open(path, OpenMode::kRead)->Size();
  }
  return info;
}

std::vector<std::string> Env::ListDirFamily(const std::string& dir, std::string_view base) {
  std::vector<std::string> out;
  for (std::string& e : ListDir(dir)) {
    if (StartsWithBase(e, base)) out.push_back(std::move(e));
  }
  return out;
}

void Env::CreateDir(const std::string& path) {
  FailFile(ErrorKind::kUnsupported, path, "cannot create directory: not supported here");
}

Env* Env::Default() {
  static PosixEnv env;
  return &env;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void Fail(ErrorKind kind, const std::string& subject, const std::string& detail) {
  throw EngineError(kind, subject.empty() ? detail : subject + ": " + detail);
}

}  // namespace pdx
