#include "platform/engine/internal/pager.h"

#include <algorithm>

#include "platform/engine/internal/journal.h"

namespace pdx {

Pager::Pager(Env* env, std::string dir, const std::string& table_file)
    : journal_(std::make_unique<Journal>(env, std::move(dir), table_file)) {}

Pager::~Pager() = default;

void Pager::SetBatchLock(File* f) {
  journal_->SetBatchLock(f);
}

void Pager::SetRedo(bool on) {
  journal_->SetRedo(on);
}

void Pager::WillCreate(const std::string& path) {
  journal_->WillCreate(path);
}

void Pager::Replace(const std::string& tmp, const std::string& path) {
  journal_->Replace(tmp, path);
}

bool Pager::active() const {
  return journal_->active();
}

bool Pager::CanRedo() const {
  return journal_->CanRedo();
}

std::optional<std::string> Pager::CommitRedo(const std::function<void()>& note,
                                             const std::function<void()>& write) {
  journal_->StartLogging();
  try {
    note();
  } catch (...) {
    // Nothing written yet: the batch's changes stay in memory and go to
    // the journal again at the next flush.
    journal_->AbortLogging();
    throw;
  }
  journal_->Seal();  // the commit point: from here on the batch is the table's
  try {
    write();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  journal_->EndBatch();
  return std::nullopt;
}

void Pager::CommitUndo(const std::function<void()>& sync) {
  if (!journal_->active()) return;
  sync();
  journal_->Commit();
}

void Pager::Abandon() {
  journal_->Abandon();
}

void Pager::Checkpoint() {
  journal_->Checkpoint();
}

bool JournaledFile::Logging() const {
  return pager_->journal_->logging();
}

bool JournaledFile::Sealed() const {
  return pager_ != nullptr && pager_->journal_->sealed();
}

void JournaledFile::Touch() {
  if (pager_ != nullptr && !Logging()) KeepOld(0, 0);
}

void JournaledFile::KeepOld(uint64_t offset, size_t n) {
  if (pager_ != nullptr) pager_->journal_->Protect(*file_, offset, n);
}

void JournaledFile::LogRuns(uint64_t offset, const char* data, std::span<const ByteRun> runs) {
  Journal& j = *pager_->journal_;
  for (const ByteRun& r : runs) {
    j.Log(*file_, offset + r.begin, std::string_view(data + r.begin, r.end - r.begin));
  }
  j.NoteLogged(*file_, offset);
}

void JournaledFile::NoteSize(uint64_t size, uint64_t old_size) {
  if (pager_ == nullptr) return;
  if (Logging()) {
    pager_->journal_->LogSize(*file_, size);
  } else if (old_size > size) {
    KeepOld(size, static_cast<size_t>(old_size - size));
  } else {
    KeepOld(0, 0);
  }
}

void JournaledFile::WillWritePast() {
  if (pager_ == nullptr) return;
  pager_->journal_->MustSyncFiles();
  KeepOld(0, 0);
}

size_t JournaledFile::BeforeWrite(std::span<const uint64_t> offsets, size_t n) {
  if (pager_ == nullptr) return offsets.size();
  Journal& j = *pager_->journal_;
  if (j.sealed()) {
    // The flush of a redo batch: the journal holds these pieces already.
    for (size_t k = 0; k < offsets.size(); ++k) {
      if (!j.Logged(*file_, offsets[k])) return k;
    }
    return offsets.size();
  }
  if (!offsets.empty()) {
    // Written before the flush (a full cache spilling), or by a batch that
    // commits the undo way: old images, and the files synced at the commit.
    j.MustSyncFiles();
    for (uint64_t at : offsets) j.Protect(*file_, at, n);
  }
  j.Sync();
  return offsets.size();
}

namespace {
// Scratch kept between flushes: a flush after one change writes a few
// pieces, and allocating these each time showed in its profile.
template <typename T>
std::vector<T>& Scratch() {
  static thread_local std::vector<T> v;
  v.clear();
  return v;
}
}  // namespace

JournaledFile::Writes::Writes(JournaledFile& door)
    : file_(*door.file_), pieces_(Scratch<Piece>()), runs_(Scratch<Run>()) {}

void JournaledFile::Writes::Add(uint64_t at, const char* data, size_t n,
                                std::span<const ByteRun> changed) {
  const size_t k = pieces_.size();
  const bool follows = k > 0 && pieces_[k - 1].at + pieces_[k - 1].n == at;
  pieces_.push_back(Piece{at, data, n, follows ? pieces_[k - 1].chain : k});
  for (const ByteRun& r : changed) {
    const uint64_t begin = at + r.begin, end = at + r.end;
    if (!runs_.empty()) {
      Run& prev = runs_.back();
      if (pieces_[prev.last].chain == pieces_[k].chain && begin - prev.end < kWriteGap &&
          end - prev.begin <= kMaxWrite) {
        prev.end = end;
        prev.last = k;
        continue;
      }
    }
    runs_.push_back(Run{begin, end, k, k});
  }
}

void JournaledFile::Writes::Write(uint64_t* end) {
  static thread_local std::string joined;
  for (const Run& r : runs_) {
    const size_t n = static_cast<size_t>(r.end - r.begin);
    if (r.first == r.last) {
      const Piece& p = pieces_[r.first];
      file_.Write(r.begin, std::string_view(p.data + (r.begin - p.at), n));
    } else {
      joined.clear();
      for (size_t k = r.first; k <= r.last; ++k) {
        const Piece& p = pieces_[k];
        const uint64_t from = std::max(r.begin, p.at), to = std::min(r.end, p.at + p.n);
        joined.append(p.data + (from - p.at), static_cast<size_t>(to - from));
      }
      file_.Write(r.begin, joined);
    }
    *end = std::max(*end, r.end);
  }
}

}  // namespace pdx
