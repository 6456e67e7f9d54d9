#include "tests/support/fault_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/engine/error.h"

namespace pdx {
namespace test {

// Counts the reads and writes of one file and fails the one the Env is armed
// for.  Several pieces read at once count one read each.
class FaultFile : public FileWrapper {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base) : FileWrapper(std::move(base)), env_(env) {}

  size_t Read(uint64_t offset, size_t n, char* buf) override {
    env_->Count(&env_->read_, path(), "read error");
    return FileWrapper::Read(offset, n, buf);
  }
  size_t ReadScattered(uint64_t offset, char* const* bufs, size_t count, size_t each) override {
    return File::ReadScattered(offset, bufs, count, each);  // piece by piece, through Read
  }
  void Write(uint64_t offset, std::string_view data) override {
    env_->Count(&env_->write_, path(), "write error");
    const uint64_t size = FileWrapper::Size();
    if (offset + data.size() > size && env_->Full()) {
      // The system writes what it has room for: the write that fills the
      // disk puts in its first half, later ones what fits within their
      // file.
      const size_t fits = env_->grow_.seen == env_->grow_.fail_at
                              ? data.size() / 2
                              : static_cast<size_t>(offset < size ? size - offset : 0);
      if (fits > 0) FileWrapper::Write(offset, data.substr(0, fits));
      env_->failed_paths_.push_back(path());
      throw DiskFull(path() + ": write error: " + std::strerror(ENOSPC));
    }
    FileWrapper::Write(offset, data);
  }
  void Truncate(uint64_t size) override {
    env_->Count(&env_->write_, path(), "truncate error");
    FileWrapper::Truncate(size);
  }
  void Sync() override {
    env_->Count(&env_->sync_, path(), "sync error");
    FileWrapper::Sync();
  }

 private:
  FaultEnv* env_;
};

std::unique_ptr<File> FaultEnv::Open(const std::string& path, OpenMode mode) {
  return std::make_unique<FaultFile>(this, EnvWrapper::Open(path, mode));
}

void FaultEnv::Arm(Counter* c, int n, bool sticky) {
  c->fail_at = n == 0 ? 0 : c->seen + n;
  c->sticky = sticky;
}

bool FaultEnv::Full() {
  Counter& c = grow_;
  ++c.seen;
  return c.fail_at != 0 && c.seen >= c.fail_at;
}

void FaultEnv::Count(Counter* c, const std::string& path, const char* what) {
  ++c->seen;
  if (c->fail_at == 0) return;
  if (c->seen == c->fail_at || (c->sticky && c->seen > c->fail_at)) {
    failed_paths_.push_back(path);
    Fail(ErrorKind::kIo, path, std::string(what) + ": " + std::strerror(EIO));
  }
}

void ForEachFault(bool writes, const std::function<void(FaultEnv*)>& work,
                  const std::function<void(const std::string& failed)>& after) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << (writes ? "write " : "read ") << n << " fails");
    ASSERT_LT(n, 2000) << "the work never got through";
    FaultEnv env;
    if (writes) {
      env.FailWrite(n);
    } else {
      env.FailRead(n);
    }
    try {
      work(&env);
    } catch (const CommittedNotWritten& e) {
      ASSERT_FALSE(env.failed_paths().empty()) << e.what();
      // The note holds a fault met: the first, or a later one of a sticky
      // fault (writing through the journal fails too).
      const std::string message = e.what();
      bool holds = false;
      for (const std::string& path : env.failed_paths()) {
        holds = holds ||
                message.find("(" + path + ": write error: " + std::strerror(EIO) + ")") !=
                    std::string::npos ||
                message.find("(" + path + ": truncate error: " + std::strerror(EIO) + ")") !=
                    std::string::npos;
      }
      EXPECT_TRUE(holds) << message;
      after(env.failed_paths().front());
      continue;
    } catch (const EngineError& e) {
      ASSERT_EQ(e.kind(), ErrorKind::kIo) << e.what();
      ASSERT_FALSE(env.failed_paths().empty()) << e.what();
      const std::string& path = env.failed_paths().front();
      const char* what = writes ? ": write error: " : ": read error: ";
      std::string message = e.what();
      EXPECT_TRUE(message == path + what + std::strerror(EIO) ||
                  message == path + ": truncate error: " + std::strerror(EIO))
          << message;
      after(path);
      continue;
    }
    EXPECT_TRUE(env.failed_paths().empty()) << "a fault was swallowed";
    return;
  }
}

}  // namespace test
}  // namespace pdx
