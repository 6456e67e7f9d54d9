#include "platform/files/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <typeinfo>

namespace files {
namespace {

class FileOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/file_ops_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void MakeFile(const std::string& name, const std::string& content = "") const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  std::string dir_;
};

TEST_F(FileOpsTest, FileAndDirectoryExist) {
  MakeFile("file");
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  ASSERT_EQ(symlink("dir", Path("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  struct Case {
    const char* name;
    bool file, directory;
  };
  const Case cases[] = {
      {"file", true, false},        {"dir", false, true},       {"link", true, false},
      {"dirlink", false, true},     {"dangling", false, false}, {"missing", false, false},
      {"file/below", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(Path(c.name)), c.file);
    EXPECT_EQ(DirectoryExists(Path(c.name)), c.directory);
  }
}

TEST_F(FileOpsTest, CreateDirMakesOneLevel) {
  MakeFile("file");
  EXPECT_TRUE(CreateDir(Path("new")));
  EXPECT_TRUE(DirectoryExists(Path("new")));
  struct Case {
    const char* name;
    std::string path;
  };
  const Case failures[] = {
      {"already there", Path("new")},
      {"a file is there", Path("file")},
      {"parent missing", Path("missing/new")},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CreateDir(c.path));
  }
}

TEST(JoinPathTest, OneSlashBetween) {
  EXPECT_EQ(JoinPath("dir", "a.db"), "dir/a.db");
  EXPECT_EQ(JoinPath("dir/", "a.db"), "dir/a.db");
  EXPECT_EQ(JoinPath("/", "a.db"), "/a.db");
  EXPECT_EQ(JoinPath("", "a.db"), "a.db");
}

TEST_F(FileOpsTest, CopyFileCopiesEveryByte) {
  // Larger than two copy chunks and not a multiple of one, with every byte value.
  std::string big(2 * 1024 * 1024 + 12345, '\0');
  uint32_t x = 1;
  for (char& c : big) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    const char* name;
    std::string content;
    std::string old_target;  // "-" for none
  };
  const Case cases[] = {
      {"empty", "", "-"},
      {"small", std::string("ab\0\r\n\x1A\xFF", 7), "-"},
      {"large", big, "-"},
      {"replaces a longer target", "short", std::string(5000, 'x')},
      {"replaces an empty target", "data", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFile("source", c.content);
    std::filesystem::remove(Path("target"));
    if (c.old_target != "-") MakeFile("target", c.old_target);
    CopyFile(Path("source"), Path("target"));
    EXPECT_EQ(Read(Path("target")), c.content);
    EXPECT_EQ(Read(Path("source")), c.content);
  }
}

TEST_F(FileOpsTest, CopyFileErrors) {
  MakeFile("source", "data");
  MakeFile("readonly", "old");
  ASSERT_EQ(chmod(Path("readonly").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string source, target;
    const std::type_info& type;
    std::string message;
  };
  const Case cases[] = {
      {"source missing", Path("missing"), Path("t1"), typeid(EFOpenError),
       "Cannot open file " + Path("missing")},
      {"source is a directory", Path("dir"), Path("t2"), typeid(EFOpenError),
       "Cannot open file " + Path("dir")},
      // The mode decides, also for root, who could write anyway.
      {"target read-only", Path("source"), Path("readonly"), typeid(EFCreateError),
       "Cannot create file " + Path("readonly")},
      {"target directory missing", Path("source"), Path("missing/t"), typeid(EFCreateError),
       "Cannot create file " + Path("missing/t")},
      {"target is a directory", Path("source"), Path("dir"), typeid(EFCreateError),
       "Cannot create file " + Path("dir")},
      {"target is the source", Path("source"), Path("./source"), typeid(EFCreateError),
       "Cannot create file " + Path("./source")},
      // Reading the start of one's own memory fails with EIO.
      {"read fails", "/proc/self/mem", Path("t3"), typeid(EReadError), "Stream read error"},
      // Every write to /dev/full fails with ENOSPC.
      {"write fails", Path("source"), "/dev/full", typeid(EWriteError), "Stream write error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CopyFile(c.source, c.target);
      ADD_FAILURE() << "no error";
    } catch (const text::Exception& e) {
      EXPECT_EQ(typeid(e), c.type) << typeid(e).name();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(Read(Path("source")), "data");
  EXPECT_EQ(Read(Path("readonly")), "old");
  EXPECT_FALSE(FileExists(Path("t1")));
  EXPECT_FALSE(FileExists(Path("t2")));
}

// A linked target is the source's own file; anything else ends as a copy
// (or the copy's error), and a replaced target is never half written.
TEST_F(FileOpsTest, LinkOrCopyFileGivesTheTargetTheSourcesContent) {
  auto inode = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  MakeFile("source", "data");
  ASSERT_EQ(symlink(Path("source").c_str(), Path("symlink").c_str()), 0);
  MakeFile("readonly", "old");
  ASSERT_EQ(chmod(Path("readonly").c_str(), 0444), 0);
  struct Case {
    const char* name;
    std::string source, target, old_target;  // old_target "-": none
    bool linked;
  };
  const Case cases[] = {
      {"new target", Path("source"), Path("t1"), "-", true},
      {"replaces another file", Path("source"), Path("t2"), "older and longer", true},
      {"already the same file", Path("source"), Path("source"), "-", true},
      {"a symbolic link is copied", Path("symlink"), Path("t3"), "-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.old_target != "-") MakeFile(c.target.substr(dir_.size() + 1), c.old_target);
    LinkOrCopyFile(c.source, c.target);
    EXPECT_EQ(Read(c.target), "data");
    EXPECT_EQ(inode(c.target) == inode(Path("source")), c.linked);
  }
  EXPECT_EQ(Read(Path("source")), "data");
  EXPECT_EQ(Entries(), (std::set<std::string>{"source", "symlink", "readonly", "t1", "t2", "t3"}));

  struct ErrorCase {
    const char* name;
    std::string source, target;
    const std::type_info& type;
  };
  const ErrorCase errors[] = {
      {"source missing", Path("missing"), Path("t4"), typeid(EFOpenError)},
      {"target read-only", Path("source"), Path("readonly"), typeid(EFCreateError)},
      {"target directory missing", Path("source"), Path("missing/t"), typeid(EFCreateError)},
  };
  for (const ErrorCase& c : errors) {
    SCOPED_TRACE(c.name);
    try {
      LinkOrCopyFile(c.source, c.target);
      ADD_FAILURE() << "no error";
    } catch (const text::Exception& e) {
      EXPECT_EQ(typeid(e), c.type) << typeid(e).name();
    }
  }
  EXPECT_EQ(Read(Path("readonly")), "old");
  EXPECT_FALSE(FileExists(Path("t4")));
}

TEST_F(FileOpsTest, CopyFileWaitsForAWriterThatHoldsTheSourceLocked) {
  MakeFile("source", "final");
  const int writer = open(Path("source").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);

  std::thread copy([&] { CopyFile(Path("source"), Path("target")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Still waiting for the lock: the target has not been made.
  EXPECT_FALSE(FileExists(Path("target")));
  ASSERT_EQ(flock(writer, LOCK_UN), 0);
  copy.join();
  close(writer);
  EXPECT_EQ(Read(Path("target")), "final");
}

TEST_F(FileOpsTest, DeleteFilesByMask) {
  for (const char* name : {"TmpBase1.DB", "TmpBase1.PX", "tmpbase2", "TmpBase3.X06", ".TmpBase9.DB",
                           "BOOKS.DB", "Tmp1.DB"}) {
    MakeFile(name);
  }
  ASSERT_EQ(chmod(Path("TmpBase3.X06").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(Path("TmpBaseDir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", Path("TmpBase4.DB").c_str()), 0);

  EXPECT_TRUE(DeleteFilesByMask(Path("TmpBase*.*")));
  EXPECT_EQ(Entries(),
            (std::set<std::string>{".TmpBase9.DB", "BOOKS.DB", "Tmp1.DB", "TmpBaseDir"}));
  // Nothing left to match is no failure.
  EXPECT_TRUE(DeleteFilesByMask(Path("TmpBase*.*")));
  EXPECT_TRUE(DeleteFilesByMask(Path("missing/TmpBase*.*")));
}

TEST_F(FileOpsTest, DeleteFilesByMaskWithoutDirectoryWorksInTheCurrentOne) {
  MakeFile("TmpBase1.DB");
  MakeFile("keep.DB");
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const bool ok = DeleteFilesByMask("TmpBase*.*");
  std::filesystem::current_path(old);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Entries(), (std::set<std::string>{"keep.DB"}));
}

TEST(DeleteFilesByMaskTest, FailedDeletionIsReported) {
  // Files of /proc cannot be deleted, not even by root.
  EXPECT_FALSE(DeleteFilesByMask("/proc/self/cmdline"));
}

}  // namespace
}  // namespace files
