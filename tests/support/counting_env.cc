/*
 * Wraps each file the Env opens so that the bytes its reads return are added to the Env's total
 * for that path. The files keep a plain pointer to the Env, which must outlive them.
 */
#include "tests/support/counting_env.h"

namespace pdx::test {

class CountingFile : public FileWrapper {
 public:
  CountingFile(CountingEnv* env, std::unique_ptr<File> base)
      : FileWrapper(std::move(base)), env_(env) {}
  size_t Read(uint64_t offset, size_t n, char* buf) override {
    const size_t got = FileWrapper::Read(offset, n, buf);
    // Counts what was got, not what was asked for: 100 bytes returned for 4096 count as 100.
    env_->bytes_[path()] += got;
    return got;
  }
  size_t ReadScattered(uint64_t offset, char* const* bufs, size_t count, size_t each) override {
    const size_t got = FileWrapper::ReadScattered(offset, bufs, count, each);
    env_->bytes_[path()] += got;
    return got;
  }

 private:
  CountingEnv* env_;
};

std::unique_ptr<File> CountingEnv::Open(const std::string& path, OpenMode mode) {
  return std::make_unique<CountingFile>(this, EnvWrapper::Open(path, mode));
}

uint64_t CountingEnv::BytesRead(const std::string& path) const {
  auto it = bytes_.find(path);
  return it == bytes_.end() ? 0 : it->second;
}

}  // namespace pdx::test
