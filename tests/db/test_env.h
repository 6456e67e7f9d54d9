// Small fixtures for the data-access tests: a temporary catalogue directory
// reached through an alias (an alias configuration written beside it, named
// by PDX_CONFIG), tables made and read with the engine, and checks of the
// layer's error messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/field.h"

namespace db::test {

inline constexpr const char* kAlias = "TestDB";

// A fresh directory holding the tables, reached through the alias kAlias;
// the configuration is a file of its own, so that the directory holds
// tables only.
class Catalogue : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& dir() const { return dir_; }
  // Rewrites the alias configuration with `text`.
  void WriteConfig(const std::string& text) const;

 private:
  std::string root_;
  std::string dir_;
  std::string config_;
};

pdx::FieldDef Field(const std::string& name, pdx::FieldType type, int size = 0);

// Makes a table and appends `records`.
void MakeTable(const std::string& dir, const std::string& name,
               const std::vector<pdx::FieldDef>& fields, int key_fields,
               const std::vector<pdx::Record>& records = {});
// Every record of the table, in the table's order.
std::vector<pdx::Record> ReadAll(const std::string& dir, const std::string& name);

pdx::Value Int(int64_t v);
pdx::Value Str(const std::string& s);  // "" is NULL
pdx::Value Bool(bool v);
inline pdx::Value Null() {
  return pdx::Value::Null();
}

// Passes everything to the real file system and counts the bytes read from
// each file (by path).
class CountingEnv : public pdx::Env {
 public:
  uint64_t BytesRead(const std::string& path) const;
  void Reset() { bytes_.clear(); }

  std::unique_ptr<pdx::File> Open(const std::string& path, pdx::OpenMode mode) override;
  bool FileExists(const std::string& path) override { return base_->FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return base_->DirectoryExists(path); }
  std::vector<std::string> ListDir(const std::string& dir) override { return base_->ListDir(dir); }
  void Rename(const std::string& from, const std::string& to) override { base_->Rename(from, to); }
  void Remove(const std::string& path) override { base_->Remove(path); }
  void SyncDir(const std::string& dir) override { base_->SyncDir(dir); }

 private:
  friend class CountingFile;
  pdx::Env* base_ = pdx::Env::Default();
  std::map<std::string, uint64_t> bytes_;
};

// Success when `f` raises EDatabaseError with exactly `message`.
testing::AssertionResult RaisesDbError(const std::function<void()>& f, const std::string& message);

}  // namespace db::test
