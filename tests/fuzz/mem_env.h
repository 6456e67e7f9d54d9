// An Env that keeps files in memory, so that a fuzz run does no disk I/O.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/engine/env.h"
#include "platform/engine/error.h"

namespace pdxfuzz {

// Serves file calls from a map of path to contents, so a later Open of a path sees what earlier
// handles wrote. Open hands out a MemFile that points at the map's own string, so the environment
// must outlive its handles, and an entry must stay in the map while a handle to it is in use.
class MemEnv : public pdx::Env {
 public:
  std::map<std::string, std::string> files;

  std::unique_ptr<pdx::File> Open(const std::string& path, pdx::OpenMode mode) override {
    if (mode == pdx::OpenMode::kCreate) files[path].clear();
    auto it = files.find(path);
    if (it == files.end()) pdx::Fail(pdx::ErrorKind::kIo, path, "cannot open: No such file");
    return std::make_unique<MemFile>(path, &it->second);
  }
  bool FileExists(const std::string& path) override { return files.count(path) > 0; }
  bool DirectoryExists(const std::string& path) override { return path == "mem"; }
  std::vector<std::string> ListDir(const std::string& dir) override {
    std::vector<std::string> names;
    // Expects keys that begin with dir and a slash: for "mem", "mem/T.DB" loses 4 characters and
    // leaves "T.DB".
    for (auto& [p, d] : files) names.push_back(p.substr(dir.size() + 1));
    return names;
  }
  void Rename(const std::string& from, const std::string& to) override {
    files[to] = files[from];
    files.erase(from);
  }
  void Remove(const std::string& path) override { files.erase(path); }
  void SyncDir(const std::string&) override {}

 private:
  class MemFile : public pdx::File {
   public:
    MemFile(std::string path, std::string* data) : File(std::move(path)), data_(data) {}
    size_t Read(uint64_t off, size_t n, char* buf) override {
      if (off >= data_->size()) return 0;
      size_t got = std::min<uint64_t>(n, data_->size() - off);
      data_->copy(buf, got, off);
      return got;
    }
    void Write(uint64_t off, std::string_view d) override {
      // A write past the end fills the gap with zero bytes: 2 bytes at offset 10 of a 4-byte file
      // make it 12 long.
      if (data_->size() < off + d.size()) data_->resize(off + d.size());
      data_->replace(off, d.size(), d);
    }
    uint64_t Size() override { return data_->size(); }
    void Truncate(uint64_t size) override { data_->resize(size); }
    void Sync() override {}

   private:
    std::string* data_;
  };
};

}  // namespace pdxfuzz
