/*
 * Keeps two sides of one disk: what the running system sees and what a cut would leave. File
 * handles share an inode holding both contents, and two maps hold the names. Each counted change
 * passes Step first, so the operation that is cut leaves both sides as they were. Sync moves
 * contents to the durable side and SyncDir moves names, independently of each other. AfterCut
 * builds a new Env from the durable side, so a new file that was synced without its directory is
 * missing there.
 */
#include "tests/support/power_cut_env.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/engine/error.h"

namespace pdx {
namespace test {
namespace {

constexpr size_t kSector = 512;

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// A write past the end fills the gap with zero bytes: 2 bytes at offset 4 of a 1-byte file give 6
// bytes, with 1 to 3 zero.
void Apply(std::string* data, uint64_t offset, const std::string& bytes) {
  if (data->size() < offset + bytes.size()) data->resize(offset + bytes.size(), '\0');
  std::memcpy(data->data() + offset, bytes.data(), bytes.size());
}

}  // namespace

// Shares the inode, so an open handle goes on working after its name is renamed or removed. The
// Env is a plain pointer and must outlive the file.
class PowerCutFile : public File {
 public:
  PowerCutFile(PowerCutEnv* env, std::string path, std::shared_ptr<PowerCutEnv::Inode> inode)
      : File(std::move(path)), env_(env), inode_(std::move(inode)) {}

  size_t Read(uint64_t offset, size_t n, char* buf) override {
    if (env_->dead_) Fail(ErrorKind::kIo, path(), "read error: power cut");
    const std::string& d = inode_->data;
    if (offset >= d.size()) return 0;
    n = std::min<size_t>(n, d.size() - offset);
    std::memcpy(buf, d.data() + offset, n);
    return n;
  }
  void Write(uint64_t offset, std::string_view data) override {
    env_->Step(path());
    Apply(&inode_->data, offset, std::string(data));
    inode_->unsynced.push_back({false, offset, std::string(data)});
  }
  uint64_t Size() override {
    if (env_->dead_) Fail(ErrorKind::kIo, path(), "stat error: power cut");
    return inode_->data.size();
  }
  void Truncate(uint64_t size) override {
    env_->Step(path());
    inode_->data.resize(size, '\0');
    inode_->unsynced.push_back({true, size, ""});
  }
  void Sync() override {
    env_->Step(path());
    // The whole contents are durable now, so the queue must go, or AfterCut would replay old
    // writes over them.
    inode_->durable = inode_->data;
    inode_->unsynced.clear();
  }

 private:
  PowerCutEnv* env_;
  std::shared_ptr<PowerCutEnv::Inode> inode_;
};

void PowerCutEnv::Step(const std::string& path) {
  // ops_ + 1 is the number of the operation about to run. CutAt(3) after 5 operations sets cut_at_
  // to 8, so two more succeed and the third fails.
  if (!dead_ && cut_at_ != 0 && ops_ + 1 >= cut_at_) dead_ = true;
  if (dead_) Fail(ErrorKind::kIo, path, "write error: power cut");
  ++ops_;
}

std::unique_ptr<File> PowerCutEnv::Open(const std::string& path, OpenMode mode) {
  auto it = names_.find(path);
  if (mode == OpenMode::kCreate) {
    Step(path);
    if (it == names_.end()) {
      if (dirs_.count(Parent(path)) == 0) Fail(ErrorKind::kIo, path, "cannot open: no directory");
      it = names_.emplace(path, std::make_shared<Inode>()).first;
    } else {
      // Emptied in place, not given a new inode: the durable contents stay until the next Sync,
      // and the truncation is queued like any other change.
      it->second->data.clear();
      it->second->unsynced.push_back({true, 0, ""});
    }
  } else {
    if (dead_) Fail(ErrorKind::kIo, path, "cannot open: power cut");
    if (it == names_.end()) Fail(ErrorKind::kIo, path, "cannot open: No such file or directory");
  }
  return std::make_unique<PowerCutFile>(this, path, it->second);
}

bool PowerCutEnv::FileExists(const std::string& path) {
  return names_.count(path) > 0;
}

std::vector<std::string> PowerCutEnv::ListDir(const std::string& dir) {
  if (dirs_.count(dir) == 0) Fail(ErrorKind::kIo, dir, "cannot read directory");
  std::vector<std::string> out;
  for (const auto& [name, inode] : names_) {
    if (Parent(name) == dir) out.push_back(name.substr(dir.size() + 1));
  }
  return out;
}

void PowerCutEnv::Rename(const std::string& from, const std::string& to) {
  Step(from);
  auto it = names_.find(from);
  if (it == names_.end()) Fail(ErrorKind::kIo, from, "cannot rename: No such file or directory");
  // Only the running names change. After a move between directories both need SyncDir; with just
  // the target's, a cut leaves the file under both names.
  std::shared_ptr<Inode> inode = it->second;
  names_.erase(it);
  names_[to] = inode;
}

void PowerCutEnv::Remove(const std::string& path) {
  Step(path);
  names_.erase(path);
}

void PowerCutEnv::SyncDir(const std::string& dir) {
  Step(dir);
  // Dropping the directory's old entries first makes removals durable too; entries of other
  // directories are kept.
  for (auto it = durable_.begin(); it != durable_.end();) {
    it = Parent(it->first) == dir ? durable_.erase(it) : std::next(it);
  }
  for (const auto& [name, inode] : names_) {
    if (Parent(name) == dir) durable_[name] = inode;
  }
}

std::unique_ptr<PowerCutEnv> PowerCutEnv::AfterCut(bool torn, uint32_t seed) const {
  auto out = std::make_unique<PowerCutEnv>();
  out->dirs_ = dirs_;
  std::mt19937 rng(seed);
  std::map<const Inode*, std::shared_ptr<Inode>> made;
  for (const auto& [name, inode] : durable_) {
    // Two durable names can share one inode, and must share one copy here as well. The map is only
    // looked up, so pointer order cannot change what a seed produces.
    std::shared_ptr<Inode>& copy = made[inode.get()];
    if (copy == nullptr) {
      copy = std::make_shared<Inode>();
      copy->data = inode->durable;
      if (torn) {
        // Some of the queued writes reached the disk, each sector on its own.
        for (const Change& c : inode->unsynced) {
          if (c.truncate) {
            if (rng() % 2 == 0) copy->data.resize(c.offset, '\0');
            continue;
          }
          // A write of 1200 bytes is drawn as pieces of 512, 512 and 176, counted from the write's
          // own offset.
          for (size_t at = 0; at < c.data.size(); at += kSector) {
            if (rng() % 2 == 0) continue;
            Apply(&copy->data, c.offset + at, c.data.substr(at, kSector));
          }
        }
      }
      copy->durable = copy->data;
    }
    out->names_[name] = copy;
  }
  out->durable_ = out->names_;
  return out;
}

}  // namespace test
}  // namespace pdx
