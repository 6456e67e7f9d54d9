#include "test_env.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/db/database_error.h"
#include "platform/engine/table.h"

namespace db::test {

void Catalogue::SetUp() {
  char tmpl[] = "/tmp/db_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  dir_ = root_ + "/catalogue";
  std::filesystem::create_directory(dir_);
  config_ = root_ + "/pdx.conf";
  WriteConfig(std::string("[") + kAlias + "]\nTYPE=STANDARD\nPATH=" + dir_ + "\n");
  setenv("PDX_CONFIG", config_.c_str(), 1);
}

void Catalogue::TearDown() {
  unsetenv("PDX_CONFIG");
  std::filesystem::remove_all(root_);
}

void Catalogue::WriteConfig(const std::string& text) const {
  std::ofstream(config_, std::ios::binary | std::ios::trunc) << text;
}

pdx::FieldDef Field(const std::string& name, pdx::FieldType type, int size) {
  pdx::FieldDef f;
  f.name = name;
  f.type = type;
  if (size == 0) {
    switch (type) {
      case pdx::FieldType::kShort:
        size = 2;
        break;
      case pdx::FieldType::kLogical:
        size = 1;
        break;
      case pdx::FieldType::kNumber:
      case pdx::FieldType::kMoney:
      case pdx::FieldType::kTimestamp:
        size = 8;
        break;
      default:
        size = 4;
        break;
    }
  }
  f.size = size;
  return f;
}

void MakeTable(const std::string& dir, const std::string& name,
               const std::vector<pdx::FieldDef>& fields, int key_fields,
               const std::vector<pdx::Record>& records) {
  pdx::Table::Create(dir, name, fields, key_fields);
  auto t = pdx::Table::Open(dir, name, true);
  for (const pdx::Record& r : records) t->Append(r);
  t->Close();
}

std::vector<pdx::Record> ReadAll(const std::string& dir, const std::string& name) {
  auto t = pdx::Table::Open(dir, name, false);
  std::vector<pdx::Record> out;
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) out.push_back(t->Read(id));
  return out;
}

class CountingFile : public pdx::File {
 public:
  CountingFile(CountingEnv* env, std::unique_ptr<pdx::File> base)
      : File(base->path()), env_(env), base_(std::move(base)) {}
  size_t Read(uint64_t offset, size_t n, char* buf) override {
    size_t got = base_->Read(offset, n, buf);
    env_->bytes_[path()] += got;
    return got;
  }
  void Write(uint64_t offset, std::string_view data) override { base_->Write(offset, data); }
  uint64_t Size() override { return base_->Size(); }
  void Truncate(uint64_t size) override { base_->Truncate(size); }
  void Sync() override { base_->Sync(); }
  bool TryLock(uint64_t offset, bool exclusive) override {
    return base_->TryLock(offset, exclusive);
  }

 private:
  CountingEnv* env_;
  std::unique_ptr<pdx::File> base_;
};

std::unique_ptr<pdx::File> CountingEnv::Open(const std::string& path, pdx::OpenMode mode) {
  return std::make_unique<CountingFile>(this, base_->Open(path, mode));
}

uint64_t CountingEnv::BytesRead(const std::string& path) const {
  auto it = bytes_.find(path);
  return it == bytes_.end() ? 0 : it->second;
}

pdx::Value Int(int64_t v) {
  return pdx::Value::Int(v);
}
pdx::Value Str(const std::string& s) {
  return s.empty() ? pdx::Value::Null() : pdx::Value::Str(s);
}
pdx::Value Bool(bool v) {
  return pdx::Value::Bool(v);
}

testing::AssertionResult RaisesDbError(const std::function<void()>& f, const std::string& message) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    if (e.what() == message) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "raised \"" << e.what() << "\", expected \"" << message << "\"";
  } catch (const std::exception& e) {
    return testing::AssertionFailure() << "raised another error: " << e.what();
  }
  return testing::AssertionFailure() << "raised nothing, expected \"" << message << "\"";
}

}  // namespace db::test
