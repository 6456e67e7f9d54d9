#include "platform/engine/internal/journal.h"

#include <chrono>
#include <cstring>
#include <random>

#include "platform/engine/error.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/journal_format.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

using namespace journal_format;

// A journal of committed redo batches past this size is checkpointed.
constexpr uint64_t kCheckpointBytes = 8u << 20;

// A journal kept between batches grows by this much at a time, the room
// ahead filled with zeros (which end the list of entries, as a torn tail
// does): a commit written within the file's size leaves the sync no new
// size to record.
constexpr uint64_t kGrowth = 256u << 10;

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
  PutName(&payload, EntryName(path));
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
    PutName(&payload, EntryName(f.path()));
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
  if (redo_ && end > room_) Grow(end);
  file_->Write(written_, pending_);
  file_->Sync();
  // The journal's name must be on disk before anything it guards is.
  if (made) env_->SyncDir(dir_);
  written_ = end;
  pending_.clear();
}

void Journal::Grow(uint64_t end) {
  static const std::string zeros(kGrowth, '\0');
  const uint64_t room = (end + kGrowth - 1) / kGrowth * kGrowth;
  for (uint64_t at = room_; at < room; at += kGrowth) {
    file_->Write(at, std::string_view(zeros).substr(
                         0, static_cast<size_t>(std::min<uint64_t>(kGrowth, room - at))));
  }
  room_ = room;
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
    const std::string backup = exists ? JournalBackupName(EntryName(path)) : "";
    std::string payload;
    PutName(&payload, EntryName(path));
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
  const std::string name = EntryName(f.path());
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
    Revoke(written_ + pending_.size() - kCommitBytes);
    AbortLogging();
    throw;
  }
  phase_ = Phase::kSealed;
}

void Journal::Revoke(uint64_t at) {
  // Entries go only into room made before them (Grow): beyond it, none was written.
  if (file_ == nullptr || at + kCommitBytes > room_) return;
  try {
    file_->Write(at, std::string(kCommitBytes, '\0'));
    file_->Sync();
  } catch (const EngineError&) {
    // The journal cut back to the entries before the batch instead: a
    // smaller size needs no room.
    try {
      file_->Truncate(written_);
      room_ = written_;
      file_->Sync();
    } catch (const EngineError&) {
    }
  }
}

void Journal::EndBatch() {
  ClearBatch();
  if (written_ <= checkpoint_bytes_) return;
  // A checkpoint that keeps the file: what the batches wrote is made
  // durable, then the journal starts over in place under a new salt (synced
  // before any entry is written over the old ones, which no longer pass
  // their checksums).  Writing over them does not grow the file, so the
  // sync of each commit has no size to record.
  //
  // The batch is committed whatever happens here.  A checkpoint that
  // fails leaves the journal as it was (the files not yet synced are
  // written again by a recovery), to be tried after the next batch; a
  // header that may be half written ends the file's use: the files were
  // synced, and the next batch starts a new journal.
  try {
    SyncWritten();
  } catch (const EngineError&) {
    return;
  }
  const uint64_t salt = NewSalt();
  char head[kHeaderBytes];
  std::memcpy(head, kMagic, sizeof kMagic);
  PutU64(head + 8, salt);
  try {
    file_->Write(0, std::string_view(head, kHeaderBytes));
    file_->Sync();
  } catch (const EngineError&) {
    file_.reset();
    written_ = 0;
    try {
      env_->Remove(path_);
    } catch (const EngineError&) {
    }
    return;
  }
  salt_ = salt;
  written_ = kHeaderBytes;
}

void Journal::Abandon() {
  file_.reset();
  written_ = 0;
  room_ = 0;
  batch_lock_ = nullptr;  // held as it is, by the caller
  ClearBatch();
  written_files_.clear();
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

}  // namespace pdx
