/*
 * Brings a table's files to the state of its last committed batch, either on disk or only in
 * memory. Replay parses the journal once and drives a ReplayTarget, so both ways follow the same
 * decisions. RollBackJournal passes a FileTarget and syncs what it changed before it removes the
 * journal. JournalView passes a ViewTarget in its constructor; after that its map of ViewedFile
 * states is only read, and Open joins one state, its source file and the shared journal in a
 * ViewFile, which assembles the bytes at each read.
 */
#include "platform/engine/internal/journal_recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/internal/journal_format.h"

namespace pdx {
namespace {

using namespace journal_format;

// What a replay of the journal does to the family's files, by name.  The
// recovery does it to the files; the view keeps it in memory.
class ReplayTarget {
 public:
  virtual ~ReplayTarget() = default;
  virtual bool Exists(const std::string& name) = 0;
  // Writes `bytes` at `offset`; they lie in the journal at `at`.
  virtual void Write(const std::string& name, uint64_t offset, std::string_view bytes,
                     uint64_t at) = 0;
  virtual uint64_t Size(const std::string& name) = 0;
  virtual void Truncate(const std::string& name, uint64_t size) = 0;
  virtual void Remove(const std::string& name) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;
};

// Replays the journal `j` on `t`: each committed batch written again (its
// new images in order, then its files' new sizes; a file a later batch
// moved aside before this recovery was synced before it was moved, and is
// passed over), then the entries after the last commit entry, a batch cut
// short, undone (old images written back, sizes restored, files the batch
// made removed, files it replaced put back).
void Replay(File& j, ReplayTarget& t) {
  const uint64_t size = j.Size();
  // The entries of the batch being read: kind, where its payload lies.
  struct Entry {
    char kind;
    uint64_t at;
    uint32_t n;
  };
  // Holds where payloads lie, not the payloads, so memory grows with the number of entries in a
  // batch and not with the size of its images.
  std::vector<Entry> batch;
  std::string payload;
  // The view returned points into the one shared `payload` buffer and is good only until the next
  // call. A short read gives an empty view, on which GetName fails: redo then skips the entry, and
  // the undo loop stops there.
  auto read = [&](const Entry& e) -> std::string_view {
    payload.resize(e.n);
    if (j.Read(e.at, e.n, payload.data()) < e.n) payload.clear();
    return payload;
  };
  auto redo = [&]() {
    std::vector<std::pair<std::string, uint64_t>> new_sizes;
    for (const Entry& e : batch) {
      if (e.kind != kNewImage && e.kind != kNewSize) continue;
      std::string_view body = read(e);
      size_t p = 0;
      std::string name;
      if (!GetName(body, &p, &name) || name.empty() || p + 8 > body.size()) continue;
      if (!t.Exists(name)) continue;
      if (e.kind == kNewImage) {
        t.Write(name, GetU64(body.data() + p), body.substr(p + 8), e.at + p + 8);
      } else {
        new_sizes.emplace_back(name, GetU64(body.data() + p));
      }
    }
    // Sizes wait until the batch's images are written, because a write past the end makes a file
    // longer and would spoil a size set earlier. Where a batch gives a file several sizes, the
    // last one stands.
    for (const auto& [name, n] : new_sizes) {
      if (t.Size(name) != n) t.Truncate(name, n);
    }
  };
  // A journal cut before its header was written guards nothing.
  char head[kHeaderBytes];
  if (size >= kHeaderBytes && j.Read(0, kHeaderBytes, head) == kHeaderBytes &&
      std::memcmp(head, kMagic, sizeof kMagic) == 0) {
    const uint64_t salt = GetU64(head + 8);
    std::string buf;
    // The smallest entry, one without payload, takes 5 + 8 = 13 bytes, so a journal of only its
    // 16-byte header ends the loop at once (16 + 13 > 16).
    for (uint64_t at = kHeaderBytes; at + kEntryHead + kChecksumBytes <= size;) {
      char eh[kEntryHead];
      if (j.Read(at, kEntryHead, eh) < kEntryHead) break;
      const uint32_t n = GetU32(eh + 1);
      // The length is not yet covered by a checksum here, so it is bounded by kMaxPayload and by
      // the end of the journal before it sizes a buffer. `at` is 64 bits wide, which keeps the sum
      // from wrapping.
      if (n > kMaxPayload || at + kEntryHead + n + kChecksumBytes > size) break;
      buf.resize(n + kChecksumBytes);
      if (j.Read(at + kEntryHead, n + kChecksumBytes, buf.data()) < n + kChecksumBytes) break;
      if (GetU64(buf.data() + n) != Checksum(salt, eh[0], std::string_view(buf.data(), n))) {
        break;  // torn tail
      }
      if (eh[0] == kCommit) {
        redo();
        batch.clear();
      } else {
        batch.push_back(Entry{eh[0], at + kEntryHead, n});
      }
      at += kEntryHead + n + kChecksumBytes;
    }
  }
  // The entries after the last commit entry: a batch cut short, undone.
  std::vector<std::pair<std::string, uint64_t>> sizes;
  std::vector<std::pair<std::string, std::string>> replaced;
  // Old images are written back as they are met, while sizes and replacements are gathered and
  // applied after the loop. New images and new sizes are passed over, since redo runs only at a
  // commit entry and so never applied them here.
  for (const Entry& e : batch) {
    std::string_view body = read(e);
    size_t p = 0;
    std::string name, backup;
    if (!GetName(body, &p, &name) || name.empty()) break;
    if (e.kind == kImage && p + 8 <= e.n) {
      t.Write(name, GetU64(body.data() + p), body.substr(p + 8), e.at + p + 8);
    } else if (e.kind == kSize && p + 8 == e.n) {
      sizes.emplace_back(name, GetU64(body.data() + p));
    } else if (e.kind == kReplace && GetName(body, &p, &backup)) {
      replaced.emplace_back(name, backup);
    } else if (e.kind != kNewImage && e.kind != kNewSize) {
      // An entry of another kind, or one whose payload does not parse, ends the gathering; what
      // was gathered before it is still applied below.
      break;
    }
  }
  // Runs after the old images so that the old size has the last word: a file of 8192 bytes that
  // the batch grew to 12288 is cut back to 8192, and one that the batch cut short has its lost
  // bytes back by now.
  for (const auto& [name, old] : sizes) {
    if (old == kAbsent) {
      t.Remove(name);
    } else if (t.Exists(name)) {
      t.Truncate(name, old);
    }
  }
  for (const auto& [name, backup] : replaced) {
    // A backup that is named but no longer there may have been renamed by an earlier recovery that
    // was interrupted. `name` then already holds the old file and must be left alone, which is
    // what lets the replay be repeated.
    if (!backup.empty() && t.Exists(backup)) {
      t.Rename(backup, name);
    } else if (backup.empty()) {
      t.Remove(name);
    }
    t.Remove(TemporaryName(name));
  }
}

// The recovery: the replay done to the files.
class FileTarget : public ReplayTarget {
 public:
  FileTarget(Env* env, std::string dir) : env_(env), dir_(std::move(dir)) {}

  bool Exists(const std::string& name) override { return env_->FileExists(Path(name)); }
  void Write(const std::string& name, uint64_t offset, std::string_view bytes, uint64_t) override {
    file(name).Write(offset, bytes);
  }
  uint64_t Size(const std::string& name) override { return file(name).Size(); }
  void Truncate(const std::string& name, uint64_t size) override { file(name).Truncate(size); }
  void Remove(const std::string& name) override {
    files_.erase(name);
    env_->Remove(Path(name));
  }
  void Rename(const std::string& from, const std::string& to) override {
    // Open handles of both names are dropped first, or a later write to either name would go to
    // the file that used to bear it.
    files_.erase(from);
    files_.erase(to);
    env_->Rename(Path(from), Path(to));
  }
  // Syncs every file written and the directory.
  void Sync() {
    // Contents are synced before the directory, so that the renames and removals are made durable
    // after the data they go with.
    for (auto& [name, f] : files_) f->Sync();
    files_.clear();
    env_->SyncDir(dir_);
  }

 private:
  std::string Path(const std::string& name) const { return JoinPath(dir_, name); }
  File& file(const std::string& name) {
    // Each file is opened at its first use and kept open until Sync, Remove or Rename drops it.
    std::unique_ptr<File>& f = files_[name];
    if (f == nullptr) f = env_->Open(Path(name), OpenMode::kReadWrite);
    return *f;
  }

  Env* env_;
  std::string dir_;
  std::map<std::string, std::unique_ptr<File>> files_;
};

// A file as the view shows it: the bytes of a file on disk (its source)
// below `source_end`, zeros above, the journal's images laid over both,
// cut at `size`.
struct ViewedFile {
  struct Piece {
    uint64_t end;
    uint64_t at;  // where the piece's first byte lies in the journal
  };
  bool exists = false;
  std::string source;  // the name on disk whose bytes show through; "" none
  // Starts beyond any offset, so the whole source shows through; only Cut lowers it.
  uint64_t source_end = ~0ull;
  uint64_t size = 0;
  uint64_t disk_size = 0;            // of the file of this name on disk
  std::map<uint64_t, Piece> pieces;  // by first byte; they do not overlap

  // Lays bytes [begin, end), which lie in the journal at `at`, over the rest.
  void Lay(uint64_t begin, uint64_t end, uint64_t at) {
    if (begin >= end) return;
    auto it = pieces.lower_bound(begin);
    if (it != pieces.begin()) {
      auto prev = std::prev(it);
      // The piece before may reach into the new range, or past it, and is then split. With [0,
      // 100) at journal offset 1000, laying [40, 60) leaves [0, 40) at 1000 and adds [60, 100) at
      // 1060. The copy `p` keeps the old end, which the next lines overwrite.
      const Piece p = prev->second;
      if (p.end > begin) {
        prev->second.end = begin;
        if (p.end > end) pieces.emplace(end, Piece{p.end, p.at + (end - prev->first)});
      }
    }
    // Pieces that start inside the range are dropped, but a tail beyond `end` is kept: laying [20,
    // 60) over [40, 80) at 2000 leaves [60, 80) at 2020. Afterwards no key equals `begin`, which
    // the last emplace needs, as it would not replace an existing one.
    for (it = pieces.lower_bound(begin); it != pieces.end() && it->first < end;) {
      if (it->second.end > end) {
        const Piece p = it->second;
        const uint64_t first = it->first;
        pieces.erase(it);
        pieces.emplace(end, Piece{p.end, p.at + (end - first)});
        break;
      }
      it = pieces.erase(it);
    }
    pieces.emplace(begin, Piece{end, at});
  }

  // Sets the size as a truncation does, growing included. `source_end` only goes down: a source of
  // 100 bytes cut to 40 and then grown to 80 shows zeros in [40, 80), not its old bytes.
  void Cut(uint64_t n) {
    size = n;
    source_end = std::min(source_end, n);
    for (auto it = pieces.lower_bound(n); it != pieces.end();) it = pieces.erase(it);
    // Pieces do not overlap, so among those that start below `n` only the last can cross it.
    if (!pieces.empty()) {
      auto last = std::prev(pieces.end());
      last->second.end = std::min(last->second.end, n);
    }
  }
};

// The replay kept in memory: what each file named would become.
class ViewTarget : public ReplayTarget {
 public:
  ViewTarget(Env* env, std::string dir, std::map<std::string, std::shared_ptr<ViewedFile>>* files)
      : env_(env), dir_(std::move(dir)), files_(files) {}

  bool Exists(const std::string& name) override { return Get(name).exists; }
  void Write(const std::string& name, uint64_t offset, std::string_view bytes,
             uint64_t at) override {
    ViewedFile& f = Get(name);
    if (!f.exists) Missing(name);
    f.Lay(offset, offset + bytes.size(), at);
    f.size = std::max<uint64_t>(f.size, offset + bytes.size());
  }
  uint64_t Size(const std::string& name) override {
    ViewedFile& f = Get(name);
    if (!f.exists) Missing(name);
    return f.size;
  }
  void Truncate(const std::string& name, uint64_t size) override {
    ViewedFile& f = Get(name);
    if (!f.exists) Missing(name);
    f.Cut(size);
  }
  void Remove(const std::string& name) override {
    // The entry is replaced and not erased: a name absent from the map would be looked up on disk
    // again, and the file would reappear in the view.
    const uint64_t disk = Get(name).disk_size;
    auto gone = std::make_shared<ViewedFile>();
    gone->disk_size = disk;
    (*files_)[name] = gone;
  }
  void Rename(const std::string& from, const std::string& to) override {
    // Get loads both names from disk if they are new to the map. The moved state keeps its
    // `source`, because its bytes still lie under the old name on disk, but takes the `disk_size`
    // of the name it now bears.
    Get(from);
    const uint64_t disk = Get(to).disk_size;
    std::shared_ptr<ViewedFile> moved = (*files_)[from];
    moved->disk_size = disk;
    (*files_)[to] = moved;
    (*files_)[from] = std::make_shared<ViewedFile>();
  }

 private:
  ViewedFile& Get(const std::string& name) {
    std::shared_ptr<ViewedFile>& f = (*files_)[name];
    if (f == nullptr) {
      f = std::make_shared<ViewedFile>();
      const std::string path = JoinPath(dir_, name);
      if (env_->FileExists(path)) {
        f->exists = true;
        f->source = name;
        f->size = f->disk_size = env_->Open(path, OpenMode::kRead)->Size();
      }
    }
    return *f;
  }
  [[noreturn]] void Missing(const std::string& name) {
    FailFile(ErrorKind::kIo, JoinPath(dir_, name),
             std::string("cannot open: ") + std::strerror(ENOENT));
  }

  Env* env_;
  std::string dir_;
  std::map<std::string, std::shared_ptr<ViewedFile>>* files_;
};

// A file of the view, read only.
class ViewFile : public File {
 public:
  ViewFile(const std::string& path, std::shared_ptr<const ViewedFile> state,
           std::unique_ptr<File> source, std::shared_ptr<File> journal)
      : File(path), state_(std::move(state)), source_(std::move(source)), journal_(journal) {}

  size_t Read(uint64_t offset, size_t n, char* buf) override {
    const ViewedFile& s = *state_;
    if (offset >= s.size) return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, s.size - offset));
    const uint64_t end = offset + want;
    // Built in layers: zeros first, then the source, then the journal's pieces, each over the
    // last. A source shorter than the range leaves the zeros in place.
    std::memset(buf, 0, want);
    if (source_ != nullptr && offset < s.source_end) {
      source_->Read(offset, static_cast<size_t>(std::min(end, s.source_end) - offset), buf);
    }
    // Steps back to the last piece that starts at or before `offset`, which may end before it: for
    // a read at 50 with pieces [0, 40) and [60, 100), the first gives from = 50, to = 40 and is
    // skipped.
    auto it = s.pieces.upper_bound(offset);
    if (it != s.pieces.begin()) --it;
    for (; it != s.pieces.end() && it->first < end; ++it) {
      const uint64_t from = std::max(offset, it->first), to = std::min(end, it->second.end);
      if (from >= to) continue;
      const size_t len = static_cast<size_t>(to - from);
      if (journal_->Read(it->second.at + (from - it->first), len, buf + (from - offset)) < len) {
        Corrupt(journal_->path(), "journal ends before an image it holds");
      }
    }
    return want;
  }
  void Write(uint64_t, std::string_view) override { Refuse(); }
  uint64_t Size() override { return state_->size; }
  void Truncate(uint64_t) override { Refuse(); }
  void Sync() override {}
  bool TryLock(uint64_t offset, bool exclusive) override {
    return source_ == nullptr || source_->TryLock(offset, exclusive);
  }

 private:
  [[noreturn]] void Refuse() {
    FailFile(ErrorKind::kInvalid, path(), "is read through its table's journal: not written");
  }

  std::shared_ptr<const ViewedFile> state_;
  std::unique_ptr<File> source_;
  std::shared_ptr<File> journal_;
};

}  // namespace

bool HasJournal(Env* env, const std::string& dir, const std::string& table_file) {
  return env->FileExists(JoinPath(dir, JournalFileName(BaseOf(table_file))));
}

void RollBackJournal(Env* env, const std::string& dir, const std::string& table_file) {
  const std::string path = JoinPath(dir, JournalFileName(BaseOf(table_file)));
  std::unique_ptr<File> j = env->Open(path, OpenMode::kRead);
  FileTarget files(env, dir);
  Replay(*j, files);
  // Must come before the journal is removed: until the changes are durable, the journal is the
  // only means of repeating them after a crash.
  files.Sync();
  j.reset();
  env->Remove(path);
  env->SyncDir(dir);
}

struct JournalView::Rep {
  std::string dir;
  std::string journal_name;
  std::shared_ptr<File> journal;
  std::map<std::string, std::shared_ptr<ViewedFile>> files;  // the names the journal touches
};

JournalView::JournalView(Env* env, const std::string& dir, const std::string& table_file)
    : EnvWrapper(env), rep_(std::make_unique<Rep>()) {
  rep_->dir = dir;
  rep_->journal_name = JournalFileName(BaseOf(table_file));
  rep_->journal = env->Open(JoinPath(dir, rep_->journal_name), OpenMode::kRead);
  ViewTarget view(env, dir, &rep_->files);
  Replay(*rep_->journal, view);
}

JournalView::~JournalView() = default;

uint64_t JournalView::growth() const {
  uint64_t grows = 0;
  for (const auto& [name, f] : rep_->files) {
    // Counts growth only where a file keeps its own bytes: 4096 on disk and 10240 in the view add
    // 6144. A file renamed into place is left out, and files that shrink are not set off against
    // the sum.
    if (f->exists && f->source == name && f->size > f->disk_size) grows += f->size - f->disk_size;
  }
  return grows;
}

std::string JournalView::NameIn(const std::string& path) const {
  const std::string name = EntryName(path);
  // Compares as text, so a path that spells the directory differently counts as outside the view.
  return JoinPath(rep_->dir, name) == path ? name : "";
}

std::unique_ptr<File> JournalView::Open(const std::string& path, OpenMode mode) {
  const std::string name = NameIn(path);
  auto it = rep_->files.find(name);
  if (name.empty() || it == rep_->files.end()) {
    if (!name.empty() && name == rep_->journal_name) {
      FailFile(ErrorKind::kIo, path, std::string("cannot open: ") + std::strerror(ENOENT));
    }
    return EnvWrapper::Open(path, mode);
  }
  const std::shared_ptr<const ViewedFile> f = it->second;
  if (!f->exists)
    FailFile(ErrorKind::kIo, path, std::string("cannot open: ") + std::strerror(ENOENT));
  if (mode != OpenMode::kRead) {
    FailFile(ErrorKind::kInvalid, path, "is read through its table's journal: not written");
  }
  std::unique_ptr<File> source;
  // The source may bear another name than `path`: a replaced file reads from its backup, which the
  // view has only renamed in memory.
  if (!f->source.empty()) source = EnvWrapper::Open(JoinPath(rep_->dir, f->source), mode);
  return std::make_unique<ViewFile>(path, f, std::move(source), rep_->journal);
}

bool JournalView::FileExists(const std::string& path) {
  const std::string name = NameIn(path);
  if (!name.empty()) {
    if (name == rep_->journal_name) return false;
    auto it = rep_->files.find(name);
    if (it != rep_->files.end()) return it->second->exists;
  }
  return EnvWrapper::FileExists(path);
}

std::vector<std::string> JournalView::ListDir(const std::string& dir) {
  std::vector<std::string> names = EnvWrapper::ListDir(dir);
  // Joining the same name to both lets JoinPath settle how the directory is spelled before the two
  // are compared.
  if (JoinPath(dir, "x") != JoinPath(rep_->dir, "x")) return names;
  std::set<std::string> listed;
  std::vector<std::string> out;
  for (const std::string& n : names) {
    auto it = rep_->files.find(n);
    if (n == rep_->journal_name || (it != rep_->files.end() && !it->second->exists)) continue;
    out.push_back(n);
    listed.insert(n);
  }
  // Adds files that exist only in the view, such as one put back under its name; they follow the
  // names on disk, unsorted.
  for (const auto& [n, f] : rep_->files) {
    if (f->exists && listed.count(n) == 0) out.push_back(n);
  }
  return out;
}

FileInfo JournalView::GetFileInfo(const std::string& path) {
  const std::string name = NameIn(path);
  auto it = name.empty() ? rep_->files.end() : rep_->files.find(name);
  // The journal's own name does not go to the base Env; it gets the default FileInfo below, as a
  // removed file does.
  if (it == rep_->files.end() && name != rep_->journal_name) return EnvWrapper::GetFileInfo(path);
  FileInfo info;
  if (it == rep_->files.end() || !it->second->exists) return info;
  info = EnvWrapper::GetFileInfo(JoinPath(rep_->dir, it->second->source));
  info.kind = FileInfo::Kind::kFile;
  info.size = it->second->size;
  return info;
}

void JournalView::Rename(const std::string& from, const std::string& to) {
  if (NameIn(from).empty() && NameIn(to).empty()) return EnvWrapper::Rename(from, to);
  FailFile(ErrorKind::kInvalid, from, "is read through its table's journal: not written");
}

void JournalView::Remove(const std::string& path) {
  if (NameIn(path).empty()) return EnvWrapper::Remove(path);
  FailFile(ErrorKind::kInvalid, path, "is read through its table's journal: not written");
}

bool JournalView::Link(const std::string& from, const std::string& to) {
  // Only the new name is checked, since linking adds nothing to the directory of `from`.
  if (NameIn(to).empty()) return EnvWrapper::Link(from, to);
  FailFile(ErrorKind::kInvalid, to, "is read through its table's journal: not written");
}

}  // namespace pdx
