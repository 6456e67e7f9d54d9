/*
 * Runs copying, linking, deletion by mask and the existence checks on real files, and checks the
 * locking that the copy shares with the table engine. FileOpsTest gives a test its own directory;
 * CopyLockTest adds a small table to it and uses child processes, because the exclusion to be
 * shown is between processes. Failures come from ordinary obstacles such as modes and missing
 * directories, from kernel files such as /proc/self/mem, or from an Env handed to CopyFile as its
 * third argument. Copy errors are compared by exact class and, in many cases, by full message.
 */
#include "platform/files/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <typeinfo>

#include "platform/engine/error.h"
#include "platform/engine/table.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_dir.h"

namespace files {
namespace {

class FileOpsTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.File(name); }
  void MakeFile(const std::string& name, const std::string& content = "") const {
    pdx::test::WriteBytes(Path(name), content);
  }
  static std::string Read(const std::string& path) { return pdx::test::ReadBytes(path); }
  // Lists hidden names and dangling links too, since directory_iterator leaves out only "." and
  // "..". Comparing the whole set therefore also shows leftovers under unexpected names.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // Must stay declared before dir_, whose initialiser reads temp_.path().
  pdx::test::TempDir temp_;
  const std::string dir_ = temp_.path();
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
  // Both checks follow links, so "dirlink" is a directory and "dangling" is neither. "file/below"
  // goes through a plain file as if it were a directory and gives false, not an error.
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
  // The first row relies on the directory made above: one that already exists counts as a failure,
  // and failure is a false result rather than an exception.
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
  // An empty directory adds no slash; "/a.db" would name a file in the root instead of the current
  // directory.
  EXPECT_EQ(JoinPath("", "a.db"), "a.db");
}

TEST_F(FileOpsTest, CopyFileCopiesEveryByte) {
  // Larger than two copy chunks and not a multiple of one, with every byte value.
  std::string big(2 * 1024 * 1024 + 12345, '\0');
  uint32_t x = 1;
  // A linear congruential generator in wrapping 32-bit arithmetic. The top byte is taken because
  // the low bits of such a generator repeat after a short period. Starting from 1, x becomes
  // 1103527590 and the first byte is 65. The sequence is the same on every run.
  for (char& c : big) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    const char* name;
    std::string content;
    std::string old_target;  // "-" for none
  };
  // The explicit length 7 keeps the zero byte and what follows it in the "small" content. In the
  // fourth row 5 bytes replace 5000, so a target that was not cut to length would keep 4995 old
  // bytes.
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
    // Clears the previous case's target, so that "-" really means none. Removing a missing file is
    // no error here.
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
  // The mode is changed after the content is written; an ordinary user could not open the file for
  // writing afterwards.
  ASSERT_EQ(chmod(Path("readonly").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string source, target;
    // type_info cannot be copied, so the case holds a reference; typeid objects live until the
    // program ends.
    const std::type_info& type;
    std::string message;
  };
  // "./source" is another spelling of the source, so comparing path strings would not detect it.
  // Opening it as a target with truncation would empty the file before it was read.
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
      {"not a regular file", "/dev/zero", Path("t4"), typeid(EFOpenError),
       "Cannot open file /dev/zero"},
      {"target not a regular file", Path("source"), "/dev/null", typeid(EFCreateError),
       "Cannot create file /dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CopyFile(c.source, c.target);
      ADD_FAILURE() << "no error";
    } catch (const text::Exception& e) {
      // typeid on a reference to a polymorphic object gives the class actually thrown, so catching
      // the base class does not weaken the check.
      EXPECT_EQ(typeid(e), c.type) << typeid(e).name();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The refused copy onto itself has left the source whole, and the read-only target keeps its old
  // bytes. A source that cannot be opened leaves no empty target behind.
  EXPECT_EQ(Read(Path("source")), "data");
  EXPECT_EQ(Read(Path("readonly")), "old");
  EXPECT_FALSE(FileExists(Path("t1")));
  EXPECT_FALSE(FileExists(Path("t2")));
}

// A linked target is the source's own file; anything else ends as a copy
// (or the copy's error), and a replaced target is never half written.
TEST_F(FileOpsTest, LinkOrCopyFileGivesTheTargetTheSourcesContent) {
  // Uses lstat so that a symbolic link would show its own inode, not that of the file it leads to.
  // A missing path gives 0.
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
  // Linking the source to itself has to leave it in place; deleting the target first would destroy
  // the only name of the data.
  const Case cases[] = {
      {"new target", Path("source"), Path("t1"), "-", true},
      {"replaces another file", Path("source"), Path("t2"), "older and longer", true},
      {"already the same file", Path("source"), Path("source"), "-", true},
      {"a symbolic link is copied", Path("symlink"), Path("t3"), "-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MakeFile wants a bare name, while target is a full path. The cut removes dir_ and the slash:
    // with dir_ "/tmp/x", "/tmp/x/t2" becomes "t2".
    if (c.old_target != "-") MakeFile(c.target.substr(dir_.size() + 1), c.old_target);
    LinkOrCopyFile(c.source, c.target);
    EXPECT_EQ(Read(c.target), "data");
    // Two names in one directory with the same inode are the same file, so t1 and t2 must equal
    // the source and the copied t3 must not.
    EXPECT_EQ(inode(c.target) == inode(Path("source")), c.linked);
  }
  EXPECT_EQ(Read(Path("source")), "data");
  // The exact set shows that replacing t2 left no helper file behind.
  EXPECT_EQ(Entries(), (std::set<std::string>{"source", "symlink", "readonly", "t1", "t2", "t3"}));

  struct ErrorCase {
    const char* name;
    std::string source, target;
    const std::type_info& type;
  };
  // Replacing a directory entry needs write permission on the directory alone, so a link could
  // displace the read-only file. It is refused all the same, with the copy's error class.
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

// A disk that fails a read or a write, or the sync that ends the copy: the
// copy names the side that failed.
TEST_F(FileOpsTest, CopyFileThroughAFailingDisk) {
  // 3 << 20 is 3145728 bytes, enough for three chunks, so a fault can strike after the copy has
  // begun.
  MakeFile("source", std::string(3 << 20, 'x'));
  struct Case {
    const char* name;
    std::function<void(pdx::test::FaultEnv&)> arm;
    const std::type_info& type;
    std::string message;
  };
  const Case cases[] = {
      {"read", [](pdx::test::FaultEnv& env) { env.FailRead(2); }, typeid(EReadError),
       "Stream read error"},
      {"write", [](pdx::test::FaultEnv& env) { env.FailWrite(3); }, typeid(EWriteError),
       "Stream write error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Env for each case keeps one case's fault and its list of failed paths out of the next.
    pdx::test::FaultEnv env;
    c.arm(env);
    try {
      CopyFile(Path("source"), Path("target"), &env);
      ADD_FAILURE() << "no error";
    } catch (const text::Exception& e) {
      EXPECT_EQ(typeid(e), c.type) << typeid(e).name();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Exactly one failed operation: the error comes from the planted fault, and the copy did not
    // run into it again.
    EXPECT_EQ(env.failed_paths().size(), 1u);
  }
  // Disarmed, the same Env copies every byte, read and written through it.
  pdx::test::FaultEnv env;
  CopyFile(Path("source"), Path("target"), &env);
  EXPECT_EQ(Read(Path("target")), Read(Path("source")));
  EXPECT_EQ(env.reads(), 4);  // three chunks and the end
  // One fewer than the reads, since the read that finds the end brings nothing to write.
  EXPECT_EQ(env.writes(), 3);
}

// The copy and the engine take one kind of lock, so each excludes the other
// across processes: a program that has the table open for writing makes the
// copy fail as busy (one that only reads does not), and while the copy reads,
// no program can open the table for writing.
class CopyLockTest : public FileOpsTest {
 protected:
  // Creates table T with one text field and one row; its data is in T.DB, the file that the tests
  // below copy.
  void SetUp() override {
    pdx::FieldDef f;
    f.name = "Name";
    f.type = pdx::FieldType::kAlpha;
    f.size = 10;
    pdx::Table::Create(dir_, "T", {f}, 0);
    auto t = pdx::Table::Open(dir_, "T", true);
    t->Append({pdx::Value::Str("one")});
    // Closed before the test body starts, so this open for writing is not what keeps later opens
    // out.
    t->Close();
  }

  // The engine's open of the table in a child process: 0 when it opened,
  // 1 when it was refused as busy, 2 for any other outcome.
  int OpenInChild(bool writable) {
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        pdx::Table::Open(dir_, "T", writable)->Close();
        // _exit ends the child at once, without exit handlers or flushing output buffers inherited
        // from the parent. No path may return from this branch, or the child would go on running
        // the tests as a second test program.
        _exit(0);
      } catch (const pdx::EngineError& e) {
        _exit(e.kind() == pdx::ErrorKind::kBusy ? 1 : 2);
      } catch (...) {
        _exit(2);
      }
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit code and counts as 2, any other outcome.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  }
};

TEST_F(CopyLockTest, ATableOpenForWritingInAnotherProcessRefusesTheCopy) {
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "writer" : "reader");
    // Two pipes order the processes: ready tells the parent that the table is open, done tells the
    // child that the copy has been tried.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // Holds the table open until the parent has tried its copy.
      char c = 0;
      try {
        auto t = pdx::Table::Open(dir_, "T", writable);
        // Sent only after Open has returned, so the parent cannot try its copy before the table is
        // held.
        if (write(ready[1], "r", 1) != 1) _exit(2);
        // Blocks with the table still open until the parent writes its byte.
        if (read(done[0], &c, 1) != 1) _exit(2);
        t->Close();
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The writer round leaves a copy behind, which must not pass for the result of the reader
    // round.
    std::filesystem::remove(Path("copy"));
    if (writable) {
      try {
        CopyFile(Path("T.DB"), Path("copy"));
        ADD_FAILURE() << "copied a table another process writes";
      } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + Path("T.DB") +
                                             ": the file is busy (another program is writing it)");
      }
      // The refusal comes before the target is created, so nothing is left under its name.
      EXPECT_FALSE(FileExists(Path("copy")));
    } else {
      CopyFile(Path("T.DB"), Path("copy"));
    }
    ASSERT_EQ(write(done[1], "d", 1), 1);
    int status = 0;
    // Waiting for the child's end guarantees that its hold on the table is gone before the next
    // copy.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Only the parent gets here, as the child leaves through _exit. It closes both ends of both
    // pipes, since the next round makes new ones.
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    // The writer gone, the copy goes through.
    if (writable) CopyFile(Path("T.DB"), Path("copy"));
    EXPECT_EQ(Read(Path("copy")), Read(Path("T.DB")));
  }
}

// Opens the table in another process in the middle of the copy's reading.
class OpenDuringCopyEnv : public pdx::EnvWrapper {
 public:
  // Takes the hook by value and moves it into during_; everything apart from Open goes to the
  // default Env unchanged.
  OpenDuringCopyEnv(std::function<void()> during)
      : EnvWrapper(pdx::Env::Default()), during_(std::move(during)) {}
  // Wraps each file opened through this Env, source and target alike. They all point at the one
  // during_, so the Env has to outlive them.
  std::unique_ptr<pdx::File> Open(const std::string& path, pdx::OpenMode mode) override {
    struct Hooked : pdx::FileWrapper {
      Hooked(std::unique_ptr<pdx::File> f, std::function<void()>* hook)
          : FileWrapper(std::move(f)), during(hook) {}
      size_t Read(uint64_t offset, size_t n, char* buf) override {
        // exchange empties the shared hook before calling the old one, so it runs once for the
        // whole copy, at the first read. By then the file is open, but none of its bytes have been
        // read through it.
        if (*during) std::exchange(*during, nullptr)();
        return FileWrapper::Read(offset, n, buf);
      }
      std::function<void()>* during;
    };
    return std::make_unique<Hooked>(EnvWrapper::Open(path, mode), &during_);
  }

 private:
  std::function<void()> during_;
};

TEST_F(CopyLockTest, NoProcessOpensTheTableForWritingWhileTheCopyReads) {
  // -1 is no result of OpenInChild, so a hook that never ran fails both checks below.
  int writer = -1, reader = -1;
  OpenDuringCopyEnv env([&] {
    writer = OpenInChild(true);
    reader = OpenInChild(false);
  });
  CopyFile(Path("T.DB"), Path("copy"), &env);
  EXPECT_EQ(writer, 1) << "a writer opened the table during the copy";
  EXPECT_EQ(reader, 0) << "a reader was kept out";
  EXPECT_EQ(Read(Path("copy")), Read(Path("T.DB")));
  // The copy done, its locks are gone with its file.
  EXPECT_EQ(OpenInChild(true), 0);
}

TEST_F(FileOpsTest, DeleteFilesByMask) {
  for (const char* name : {"TmpBase1.DB", "TmpBase1.PX", "tmpbase2", "TmpBase3.X06", ".TmpBase9.DB",
                           "BOOKS.DB", "Tmp1.DB"}) {
    MakeFile(name);
  }
  // Deleting needs write permission on the directory, not on the file, so a read-only match has to
  // go as well.
  ASSERT_EQ(chmod(Path("TmpBase3.X06").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(Path("TmpBaseDir").c_str(), 0755), 0);
  // The link itself is matched and removed, although the file it names does not exist.
  ASSERT_EQ(symlink("nowhere", Path("TmpBase4.DB").c_str()), 0);

  EXPECT_TRUE(DeleteFilesByMask(Path("TmpBase*.*")));
  // "tmpbase2" is gone through case folding and the optional extension. The hidden file and the
  // directory stay, and the matching name TmpBaseDir does not turn the result into a failure.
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
  // The result is kept until the working directory is restored, so a failed expectation cannot
  // leave the process in a directory about to be removed.
  const bool ok = DeleteFilesByMask("TmpBase*.*");
  std::filesystem::current_path(old);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Entries(), (std::set<std::string>{"keep.DB"}));
}

// The mask names one existing file, so false here means a match that would not go, unlike the true
// given when nothing matches.
TEST(DeleteFilesByMaskTest, FailedDeletionIsReported) {
  // Files of /proc cannot be deleted, not even by root.
  EXPECT_FALSE(DeleteFilesByMask("/proc/self/cmdline"));
}

}  // namespace
}  // namespace files
