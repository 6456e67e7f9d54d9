#include "platform/engine/internal/open_tables.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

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
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  return p.lexically_normal().string();
}

}  // namespace

OpenTableMark::OpenTableMark(const std::string& path) : key_(KeyOf(path)) {
  Registry& r = Open();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.counts[key_];
}

OpenTableMark::~OpenTableMark() {
  Release();
}

OpenTableMark::OpenTableMark(OpenTableMark&& other) noexcept : key_(std::move(other.key_)) {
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
