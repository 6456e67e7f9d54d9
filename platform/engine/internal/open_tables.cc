/*
 * Keeps two process-wide maps, each behind its own mutex: how many live marks each table path has,
 * and the file stamps under which a table was last found sound. An OpenTableMark raises its path's
 * count when built and lowers it when released or destroyed, and OpenTableCount reads it.
 * NoteSound stores stamps once their times have settled, and KnownSound answers yes only while the
 * stamps it is given still match them.
 */
#include "platform/engine/internal/open_tables.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/engine/testing.h"

namespace pdx {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, int> counts;
};

Registry& Open() {
  static Registry* r = new Registry();  // never destroyed: tables may close at exit
  return *r;
}

// One spelling per file: absolute, without "." and ".." steps.
std::string KeyOf(const std::string& path) {
  // The path is normalized by its text alone, so two links to one file count as two keys. When the
  // absolute path can't be had, the path as given is used.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  return p.lexically_normal().string();
}

constexpr uint64_t kSmallest = uint64_t{1} << 20;
// Enough for every table of a catalogue; past it the memo starts over.
constexpr size_t kMostNoted = 4096;

struct SoundMemo {
  std::mutex mutex;
  int64_t settle_ns = -1;  // the file system's step
  uint64_t smallest = kSmallest;
  // By the .DB's device and inode.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<FileStamp>> stamps;
};

SoundMemo& Sound() {
  static SoundMemo* m = new SoundMemo();
  return *m;
}

// The comparison is strict: with a step of 10 and a stamp taken at 100, a change at 89 is settled
// and one at 90 is not.
bool Settled(const FileStamp& s, int64_t settle_ns) {
  const int64_t step = settle_ns >= 0 ? settle_ns : s.step_ns;
  return std::max(s.modified_ns, s.changed_ns) < s.taken_ns - step;
}

}  // namespace

bool KnownSound(const std::vector<FileStamp>& stamps) {
  if (stamps.empty()) return false;
  SoundMemo& m = Sound();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.stamps.find({stamps[0].device, stamps[0].inode});
  if (it == m.stamps.end() || it->second.size() != stamps.size()) return false;
  for (size_t k = 0; k < stamps.size(); ++k) {
    if (!it->second[k].SameState(stamps[k])) return false;
  }
  return true;
}

void NoteSound(const std::vector<FileStamp>& stamps) {
  if (stamps.empty()) return;
  SoundMemo& m = Sound();
  std::lock_guard<std::mutex> lock(m.mutex);
  const std::pair<uint64_t, uint64_t> key{stamps[0].device, stamps[0].inode};
  for (const FileStamp& s : stamps) {
    if (!Settled(s, m.settle_ns)) {
      // An older entry goes too, since it describes a state that this verification has replaced.
      m.stamps.erase(key);
      return;
    }
  }
  if (m.stamps.size() >= kMostNoted) m.stamps.clear();
  m.stamps[key] = stamps;
}

bool WorthNotingSound(uint64_t size) {
  SoundMemo& m = Sound();
  std::lock_guard<std::mutex> lock(m.mutex);
  return size >= m.smallest;
}

void SetSoundMemoLimits(uint64_t smallest, int64_t settle_ns) {
  SoundMemo& m = Sound();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.smallest = smallest;
  m.settle_ns = settle_ns;
  m.stamps.clear();
}

void ResetSoundMemoLimits() {
  SetSoundMemoLimits(kSmallest, -1);
}

OpenTableMark::OpenTableMark(const std::string& path) : key_(KeyOf(path)) {
  Registry& r = Open();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.counts[key_];
}

OpenTableMark::~OpenTableMark() {
  Release();
}

OpenTableMark::OpenTableMark(OpenTableMark&& other) noexcept : key_(std::move(other.key_)) {
  // A moved-from string may keep its text; left in place, it would make both marks lower the same
  // count.
  other.key_.clear();
}

OpenTableMark& OpenTableMark::operator=(OpenTableMark&& other) noexcept {
  if (this != &other) {
    Release();
    key_ = std::move(other.key_);
    other.key_.clear();
  }
  return *this;
}

void OpenTableMark::Release() {
  if (key_.empty()) return;
  Registry& r = Open();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.counts.find(key_);
  // Entries at zero are erased, so the map holds only paths that are marked now.
  if (it != r.counts.end() && --it->second == 0) r.counts.erase(it);
  key_.clear();
}

int OpenTableCount(const std::string& path) {
  Registry& r = Open();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.counts.find(KeyOf(path));
  return it == r.counts.end() ? 0 : it->second;
}

}  // namespace pdx
