/*
 * Makes chosen file operations fail, so that tests can see how the code above them copes. FaultEnv
 * wraps each file it opens in a FaultFile, which reports reads, writes and truncations to counters
 * in the environment before passing them on. The files share these counters, so the armed call may
 * fall in whichever file is used then.
 */
#include "tests/engine/fault_env.h"

#include <cerrno>
#include <cstring>

#include "platform/engine/error.h"

namespace pdx {
namespace test {

class FaultFile : public File {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base)
      : File(base->path()), env_(env), base_(std::move(base)) {}

  size_t Read(uint64_t offset, size_t n, char* buf) override {
    env_->Count(&env_->read_, path(), "read error");
    return base_->Read(offset, n, buf);
  }
  void Write(uint64_t offset, std::string_view data) override {
    env_->Count(&env_->write_, path(), "write error");
    base_->Write(offset, data);
  }
  uint64_t Size() override { return base_->Size(); }
  void Truncate(uint64_t size) override {
    env_->Count(&env_->write_, path(), "truncate error");
    base_->Truncate(size);
  }
  void Sync() override { base_->Sync(); }
  bool TryLock(uint64_t offset, bool exclusive) override {
    return base_->TryLock(offset, exclusive);
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<File> base_;
};

std::unique_ptr<File> FaultEnv::Open(const std::string& path, OpenMode mode) {
  return std::make_unique<FaultFile>(this, base_->Open(path, mode));
}

void FaultEnv::Arm(Counter* c, int n, bool sticky) {
  // n counts from the calls already seen: with seen at 7, n = 2 fails call 9. n = 0 disarms the
  // counter.
  c->fail_at = n == 0 ? 0 : c->seen + n;
  c->sticky = sticky;
}

void FaultEnv::Count(Counter* c, const std::string& path, const char* what) {
  ++c->seen;
  if (c->fail_at == 0) return;
  if (c->seen == c->fail_at || (c->sticky && c->seen > c->fail_at)) {
    // The path is noted before Fail raises the error, and the base file is then left untouched.
    failed_paths_.push_back(path);
    Fail(ErrorKind::kIo, path, std::string(what) + ": " + std::strerror(EIO));
  }
}

}  // namespace test
}  // namespace pdx
