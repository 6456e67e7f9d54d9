#include "platform/engine/internal/journal.h"

#include <chrono>
#include <cstring>
#include <random>

#include "platform/engine/error.h"
#include "platform/engine/internal/codec.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

constexpr char kMagic[8] = {'P', 'D', 'X', 'J', 'N', 'L', '0', '1'};
constexpr size_t kHeaderBytes = 16;  // magic, salt
constexpr size_t kEntryHead = 5;     // kind, payload length
constexpr uint64_t kAbsent = ~0ull;  // old size of a file the batch made
constexpr uint32_t kMaxPayload = 64u << 20;

constexpr char kSize = 'S';      // name, old size (kAbsent: did not exist)
constexpr char kImage = 'P';     // name, offset, old bytes
constexpr char kReplace = 'R';   // name, backup name ("" when there was no old file)
constexpr char kNewImage = 'W';  // name, offset, new bytes (redo)
constexpr char kNewSize = 'Z';   // name, new size (redo)
constexpr char kCommit = 'C';    // the batch before it is committed (empty payload)

// A journal of committed redo batches past this size is checkpointed.
constexpr uint64_t kCheckpointBytes = 8u << 20;

// A journal kept between batches grows by this much at a time, the room
// ahead filled with zeros (which end the list of entries, as a torn tail
// does): a commit written within the file's size leaves the sync no new
// size to record.
constexpr uint64_t kGrowth = 256u << 10;

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PutU64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

// A 64-bit checksum of an entry, eight bytes a step, seeded with the salt.
uint64_t Checksum(uint64_t salt, char kind, std::string_view payload) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = salt ^ (static_cast<uint64_t>(static_cast<uint8_t>(kind)) * kMul) ^ payload.size();
  size_t i = 0;
  for (; i + 8 <= payload.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, payload.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, payload.data() + i, payload.size() - i);
  h = (h ^ tail) * kMul;
  h ^= h >> 32;
  return h;
}

void PutName(std::string* out, const std::string& name) {
  char n[2];
  PutU16(n, static_cast<uint16_t>(name.size()));
  out->append(n, 2);
  out->append(name);
}

// Reads a name at `*at` of `payload`; false when it does not fit.
bool GetName(std::string_view payload, size_t* at, std::string* name) {
  if (*at + 2 > payload.size()) return false;
  size_t n = GetU16(payload.data() + *at);
  if (*at + 2 + n > payload.size()) return false;
  name->assign(payload.data() + *at + 2, n);
  *at += 2 + n;
  // Entries name files of the directory itself, nothing else.
  return !name->empty() ? name->find('/') == std::string::npos && *name != "." && *name != ".."
                        : true;
}

}  // namespace

Journal::Journal(Env* env, std::string dir, const std::string& table_file)
    : env_(env),
      dir_(std::move(dir)),
      path_(JoinPath(dir_, JournalFileName(BaseOf(table_file)))),
      checkpoint_bytes_(kCheckpointBytes) {}

Journal::~Journal() = default;

namespace {
uint64_t NewSalt() {
  static std::mt19937_64 rng(
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return rng();
}
}  // namespace

void Journal::Begin() {
  if (active_) return;
  active_ = true;
  // A reader probing the lock at this moment makes this fail: it then sees
  // the batch under way as it would without a journal.
  if (batch_lock_ != nullptr) batch_lock_->TryLock(kBatchLockByte, true);
  if (file_ != nullptr) return;  // committed redo batches before it: appended to
  salt_ = NewSalt();
  pending_.assign(kMagic, sizeof kMagic);
  char s[8];
  PutU64(s, salt_);
  pending_.append(s, 8);
}

void Journal::Append(char kind, const std::string& payload) {
  char head[kEntryHead];
  head[0] = kind;
  PutU32(head + 1, static_cast<uint32_t>(payload.size()));
  pending_.append(head, kEntryHead);
  pending_.append(payload);
  char sum[8];
  PutU64(sum, Checksum(salt_, kind, payload));
  pending_.append(sum, 8);
}

void Journal::AppendSize(char kind, const std::string& path, uint64_t size) {
  std::string payload;
  PutName(&payload, BaseName(path));
  char s[8];
  PutU64(s, size);
  payload.append(s, 8);
  Append(kind, payload);
}

uint64_t Journal::OldSize(File& f) {
  auto it = sizes_.find(f.path());
  if (it != sizes_.end()) return it->second;
  const uint64_t size = f.Size();
  sizes_[f.path()] = size;
  AppendSize(kSize, f.path(), size);
  return size;
}

void Journal::Protect(File& f, uint64_t offset, size_t n) {
  Begin();
  const uint64_t old = OldSize(f);
  if (n == 0 || offset >= old) return;
  if (!noted_[f.path()].insert(offset).second) return;
  // Large pieces (the tail a truncation cuts off) go in entries of a bounded size.
  for (uint64_t at = offset, end = std::min<uint64_t>(old, offset + n); at < end;) {
    const size_t len = static_cast<size_t>(std::min<uint64_t>(end - at, 1u << 20));
    std::string payload;
    PutName(&payload, BaseName(f.path()));
    char o[8];
    PutU64(o, at);
    payload.append(o, 8);
    const size_t head = payload.size();
    payload.resize(head + len);
    const size_t got = f.Read(at, len, payload.data() + head);
    payload.resize(head + got);
    Append(kImage, payload);
    if (got < len) break;
    at += len;
  }
}

void Journal::WillCreate(const std::string& path) {
  Begin();
  must_sync_ = true;
  if (sizes_.count(path) == 0) {
    sizes_[path] = kAbsent;
    AppendSize(kSize, path, kAbsent);
  }
  dir_changed_ = true;
  Sync();
}

void Journal::Sync() {
  if (pending_.empty()) return;
  bool made = false;
  if (file_ == nullptr) {
    file_ = env_->Open(path_, OpenMode::kCreate);
    made = true;
    written_ = 0;
    room_ = 0;
  }
  const uint64_t end = written_ + pending_.size();
  if (redo_ && end > room_) {
    const uint64_t room = (end + kGrowth - 1) / kGrowth * kGrowth;
    pending_.resize(static_cast<size_t>(room - written_), '\0');
    file_->Write(written_, pending_);
    room_ = room;
  } else {
    file_->Write(written_, pending_);
  }
  file_->Sync();
  // The journal's name must be on disk before anything it guards is.
  if (made) env_->SyncDir(dir_);
  written_ = end;
  pending_.clear();
}

void Journal::Replace(const std::string& tmp, const std::string& path) {
  Begin();
  must_sync_ = true;
  dir_changed_ = true;
  if (replaced_.count(path) == 0) {
    // Committed redo batches may have written the file being moved aside:
    // its content must not depend on the journal any more.
    SyncWritten();
    // The first replacement in this batch keeps the old file.
    const bool exists = env_->FileExists(path);
    const std::string backup = exists ? JournalBackupName(BaseName(path)) : "";
    std::string payload;
    PutName(&payload, BaseName(path));
    PutName(&payload, backup);
    Append(kReplace, payload);
    Sync();
    replaced_.insert(path);
    if (exists) {
      env_->Rename(path, JoinPath(dir_, backup));
      backups_.push_back(JoinPath(dir_, backup));
    }
  }
  env_->Rename(tmp, path);
}

void Journal::SyncWritten() {
  for (const std::string& path : written_files_) {
    if (!env_->FileExists(path)) continue;  // made and rolled back, or renamed away
    env_->Open(path, OpenMode::kReadWrite)->Sync();
  }
  written_files_.clear();
}

void Journal::ClearBatch() {
  if (active_ && batch_lock_ != nullptr) batch_lock_->TryLock(kBatchLockByte, false);
  active_ = false;
  must_sync_ = false;
  phase_ = Phase::kNone;
  dir_changed_ = false;
  pending_.clear();
  sizes_.clear();
  noted_.clear();
  logged_.clear();
  replaced_.clear();
  backups_.clear();
}

void Journal::Commit() {
  if (!active_ && file_ == nullptr) return;
  if (file_ != nullptr) {
    // The batch's own files the caller synced; those of earlier redo
    // batches are synced here.
    SyncWritten();
    if (dir_changed_) env_->SyncDir(dir_);  // renames and new files before the commit
    env_->Remove(path_);  // kept open until it is gone: a failed removal is tried again
    file_.reset();
    env_->SyncDir(dir_);
  }
  // The batch is committed: old files kept for a rollback are no longer
  // needed.  One that cannot be removed now is swept by the next writer.
  for (const std::string& b : backups_) {
    try {
      env_->Remove(b);
    } catch (const EngineError&) {
    }
  }
  ClearBatch();
  written_files_.clear();
  written_ = 0;
}

void Journal::StartLogging() {
  was_active_ = active_;
  Begin();
  phase_ = Phase::kLogging;
  logging_from_ = pending_.size();
}

void Journal::AbortLogging() {
  if (phase_ != Phase::kLogging) return;
  pending_.resize(logging_from_);
  logged_.clear();
  phase_ = Phase::kNone;
}

void Journal::Log(File& f, uint64_t offset, std::string_view bytes) {
  Begin();
  written_files_.insert(f.path());
  // Built in place: the images are most of what a batch writes.
  const std::string name = BaseName(f.path());
  const size_t n = 2 + name.size() + 8 + bytes.size();
  const size_t at = pending_.size();
  pending_.resize(at + kEntryHead + n + 8);
  char* p = pending_.data() + at;
  p[0] = kNewImage;
  PutU32(p + 1, static_cast<uint32_t>(n));
  char* body = p + kEntryHead;
  PutU16(body, static_cast<uint16_t>(name.size()));
  std::memcpy(body + 2, name.data(), name.size());
  PutU64(body + 2 + name.size(), offset);
  std::memcpy(body + 2 + name.size() + 8, bytes.data(), bytes.size());
  PutU64(body + n, Checksum(salt_, kNewImage, std::string_view(body, n)));
}

void Journal::LogSize(File& f, uint64_t size) {
  Begin();
  written_files_.insert(f.path());
  AppendSize(kNewSize, f.path(), size);
}

bool Journal::Logged(File& f, uint64_t offset) const {
  auto it = logged_.find(f.path());
  return it != logged_.end() && it->second.count(offset) > 0;
}

void Journal::Seal() {
  if (pending_.size() == logging_from_ && !was_active_) {
    ClearBatch();  // nothing changed
    return;
  }
  Append(kCommit, "");
  try {
    Sync();
  } catch (...) {
    AbortLogging();
    throw;
  }
  phase_ = Phase::kSealed;
}

void Journal::EndBatch() {
  ClearBatch();
  if (written_ <= checkpoint_bytes_) return;
  // A checkpoint that keeps the file: what the batches wrote is made
  // durable, then the journal starts over in place under a new salt (synced
  // before any entry is written over the old ones, which no longer pass
  // their checksums).  Writing over them does not grow the file, so the
  // sync of each commit has no size to record.
  SyncWritten();
  salt_ = NewSalt();
  char head[kHeaderBytes];
  std::memcpy(head, kMagic, sizeof kMagic);
  PutU64(head + 8, salt_);
  file_->Write(0, std::string_view(head, kHeaderBytes));
  file_->Sync();
  written_ = kHeaderBytes;
}

void Journal::Checkpoint() {
  if (active_) return;  // a batch in progress: its flush or rollback comes first
  if (file_ == nullptr) {
    written_files_.clear();
    return;
  }
  SyncWritten();
  env_->Remove(path_);  // kept open until it is gone: a failed removal is tried again
  file_.reset();
  written_ = 0;
  env_->SyncDir(dir_);
}

bool HasJournal(Env* env, const std::string& dir, const std::string& table_file) {
  return env->FileExists(JoinPath(dir, JournalFileName(BaseOf(table_file))));
}

void RollBackJournal(Env* env, const std::string& dir, const std::string& table_file) {
  const std::string path = JoinPath(dir, JournalFileName(BaseOf(table_file)));
  std::unique_ptr<File> j = env->Open(path, OpenMode::kRead);
  const uint64_t size = j->Size();
  char head[kHeaderBytes];
  std::map<std::string, std::unique_ptr<File>> files;
  auto file = [&](const std::string& name) -> File& {
    std::unique_ptr<File>& f = files[name];
    if (f == nullptr) f = env->Open(JoinPath(dir, name), OpenMode::kReadWrite);
    return *f;
  };
  // The entries of the batch being read: kind, where its payload lies.
  struct Entry {
    char kind;
    uint64_t at;
    uint32_t n;
  };
  std::vector<Entry> batch;
  std::string payload;
  auto read = [&](const Entry& e) -> std::string_view {
    payload.resize(e.n);
    if (j->Read(e.at, e.n, payload.data()) < e.n) payload.clear();
    return payload;
  };
  // A committed batch is written again: its new images in order, then its
  // files' new sizes.  A file a later batch moved aside before this
  // recovery was synced before it was moved.
  auto redo = [&]() {
    std::vector<std::pair<std::string, uint64_t>> new_sizes;
    for (const Entry& e : batch) {
      if (e.kind != kNewImage && e.kind != kNewSize) continue;
      std::string_view body = read(e);
      size_t p = 0;
      std::string name;
      if (!GetName(body, &p, &name) || name.empty() || p + 8 > body.size()) continue;
      if (!env->FileExists(JoinPath(dir, name))) continue;
      if (e.kind == kNewImage) {
        file(name).Write(GetU64(body.data() + p), body.substr(p + 8));
      } else {
        new_sizes.emplace_back(name, GetU64(body.data() + p));
      }
    }
    for (const auto& [name, n] : new_sizes) {
      if (file(name).Size() != n) file(name).Truncate(n);
    }
  };
  // A journal cut before its header was written guards nothing.
  if (size >= kHeaderBytes && j->Read(0, kHeaderBytes, head) == kHeaderBytes &&
      std::memcmp(head, kMagic, sizeof kMagic) == 0) {
    const uint64_t salt = GetU64(head + 8);
    std::string buf;
    for (uint64_t at = kHeaderBytes; at + kEntryHead + 8 <= size;) {
      char eh[kEntryHead];
      if (j->Read(at, kEntryHead, eh) < kEntryHead) break;
      const uint32_t n = GetU32(eh + 1);
      if (n > kMaxPayload || at + kEntryHead + n + 8 > size) break;
      buf.resize(n + 8);
      if (j->Read(at + kEntryHead, n + 8, buf.data()) < n + 8) break;
      if (GetU64(buf.data() + n) != Checksum(salt, eh[0], std::string_view(buf.data(), n))) {
        break;  // torn tail
      }
      if (eh[0] == kCommit) {
        redo();
        batch.clear();
      } else {
        batch.push_back(Entry{eh[0], at + kEntryHead, n});
      }
      at += kEntryHead + n + 8;
    }
  }
  // The entries after the last commit entry: a batch cut short, undone.
  std::vector<std::pair<std::string, uint64_t>> sizes;
  std::vector<std::pair<std::string, std::string>> replaced;
  for (const Entry& e : batch) {
    std::string_view body = read(e);
    size_t p = 0;
    std::string name, backup;
    if (!GetName(body, &p, &name) || name.empty()) break;
    if (e.kind == kImage && p + 8 <= e.n) {
      file(name).Write(GetU64(body.data() + p), body.substr(p + 8));
    } else if (e.kind == kSize && p + 8 == e.n) {
      sizes.emplace_back(name, GetU64(body.data() + p));
    } else if (e.kind == kReplace && GetName(body, &p, &backup)) {
      replaced.emplace_back(name, backup);
    } else if (e.kind != kNewImage && e.kind != kNewSize) {
      break;
    }
  }
  for (const auto& [name, old] : sizes) {
    if (old == kAbsent) {
      files.erase(name);
      env->Remove(JoinPath(dir, name));
    } else if (env->FileExists(JoinPath(dir, name))) {
      file(name).Truncate(old);
    }
  }
  for (const auto& [name, backup] : replaced) {
    const std::string target = JoinPath(dir, name);
    files.erase(name);
    if (!backup.empty() && env->FileExists(JoinPath(dir, backup))) {
      env->Rename(JoinPath(dir, backup), target);
    } else if (backup.empty()) {
      env->Remove(target);
    }
    env->Remove(TemporaryName(target));
  }
  for (auto& [name, f] : files) f->Sync();
  files.clear();
  env->SyncDir(dir);
  j.reset();
  env->Remove(path);
  env->SyncDir(dir);
}

}  // namespace pdx
