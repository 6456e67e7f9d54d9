// bookdb killed (SIGKILL) at random moments of a structure check that alters
// a table with two named indexes and a memo field, and of a main-author
// fill.  After each kill every table opens and passes `pdx check` (or is
// reported as an unfinished alteration), and one more complete run makes
// the catalogue an uninterrupted run makes, record for record.  Every
// trial's outcome is checked; which moments the kills hit depends on the
// machine, so none is required.  The trials run for a bounded time:
// BOOKDB_KILL_TEST_SECONDS (default 35 per command; 8 under the sanitizers).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/alteration_record.h"
#include "tests/cli/cli_util.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTables[] = {"books.DB", "CR_AUTHORS.DB", "authors.DB"};

std::chrono::duration<double> Budget() {
  if (const char* s = std::getenv("BOOKDB_KILL_TEST_SECONDS"))
    return std::chrono::duration<double>(std::atof(s));
#ifdef BOOKDB_SANITIZED
  return std::chrono::seconds(8);
#else
  return std::chrono::seconds(35);
#endif
}

// Starts `program` with `args` in `cwd` as RunProgram would, its output
// dropped; returns its process id.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    EnterCatalogue(cwd);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    Exec(program, args);
  }
  return pid;
}

class KillTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    seed_ = static_cast<unsigned>(std::random_device{}());
    random_.seed(seed_);
  }

  // The catalogue's records and values, table by table, as pdx dumps them.
  std::string Contents() {
    std::string all;
    for (const char* t : kTables) {
      const RunResult r = Pdx({"dump", dir_, t});
      EXPECT_EQ(r.status, 0) << r.err;
      all += std::string(t) + "\n" + r.out;
    }
    return all;
  }

  void Save(const std::string& to) {
    fs::remove_all(to);
    fs::copy(dir_, to);
  }
  // Puts the catalogue directory back as `from` holds it (same path, so
  // that pdx.conf still names it).
  void Restore(const std::string& from) {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(from))
      fs::copy(e.path(), fs::path(dir_) / e.path().filename());
  }

  // Runs `command` to its end and returns how long it took.
  std::chrono::duration<double> Timed(const std::string& command) {
    const auto start = Clock::now();
    const RunResult r = Bookdb({command});
    EXPECT_EQ(r.status, 0) << r.err;
    return Clock::now() - start;
  }

  // Kills `command` at random moments of its run from `start` (a saved
  // directory) until the budget is spent; each time checks the tables, runs
  // the command again and compares with `expected`.
  void KillTrials(const std::string& command, const std::string& start,
                  std::chrono::duration<double> run_time, const std::string& expected) {
    const auto begin = Clock::now();
    int trials = 0, unfinished = 0, killed = 0;
    std::uniform_real_distribution<double> moment(0.0, run_time.count() * 1.2);
    while (Clock::now() - begin < Budget() || trials < 3) {
      ++trials;
      const double at = moment(random_);
      SCOPED_TRACE(command + " killed after " + std::to_string(at) + " s (trial " +
                   std::to_string(trials) + ", seed " + std::to_string(seed_) + ")");
      Restore(start);
      const pid_t pid = Start(BOOKDB_PATH, {command}, dir_);
      std::this_thread::sleep_for(std::chrono::duration<double>(at));
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (WIFSIGNALED(status)) {
        ++killed;
      } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }

      const RunResult check = Pdx({"check", dir_});
      const bool on_record = check.out.find("unfinished alteration") != std::string::npos;
      unfinished += on_record;
      EXPECT_EQ(check.status, 0) << check.out << check.err;
      EXPECT_EQ(check.out.find("__rs_"), std::string::npos) << check.out;
      if (command == "fill") {
        EXPECT_FALSE(on_record) << check.out;
      }

      const RunResult again = Bookdb({command});
      ASSERT_EQ(again.status, 0) << again.err;
      EXPECT_TRUE(Contents() == expected) << "the catalogue differs from an uninterrupted run's";
      for (const auto& e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        EXPECT_NE(name.rfind("TmpBase", 0), 0u) << name;
        EXPECT_NE(name, pdx::kAlterationRecordFile);
      }
      if (HasFailure()) return;
    }
    std::printf("%s: %d trials (%d killed, %d left an unfinished alteration), seed %u\n",
                command.c_str(), trials, killed, unfinished, seed_);
    std::fflush(stdout);  // not again from a child's copy of the buffer
  }

  unsigned seed_ = 0;
  std::mt19937 random_;
};

TEST_F(KillTest, KilledCheckAndFillAreMendedByOneMoreRun) {
  ASSERT_EQ(RunProgram(CATGEN_PATH,
                       {dir_, "--books", "20000", "--links", "24000", "--authors", "4000"}, dir_)
                .status,
            0);
  // Books with a second named index beside BYTITLE and the memo field Notes;
  // then a description that widens Title, which alters the table.
  std::vector<DescribedTable> d = DemoDescription();
  ASSERT_EQ(d[0].fields[1].name, "Title");
  d[0].indexes.push_back("BYYEAR=Year");
  WriteFile("bookdb.ini", Description(d));
  ASSERT_EQ(Bookdb({"check"}).status, 0);
  d[0].fields[1].size = "120";
  WriteFile("bookdb.ini", Description(d));
  const std::string root =
      fs::path(dir_).parent_path().string() + "/kill_test_" + std::to_string(getpid());
  fs::create_directories(root);
  const std::string before_check = root + "/before_check", before_fill = root + "/before_fill";
  Save(before_check);

  const auto check_time = Timed("check");
  const std::string checked = Contents();
  Save(before_fill);
  const auto fill_time = Timed("fill");
  const std::string filled = Contents();
  ASSERT_NE(checked, filled);

  KillTrials("check", before_check, check_time, checked);
  if (!HasFailure()) KillTrials("fill", before_fill, fill_time, filled);
  fs::remove_all(root);
}

// SIGTERM (and SIGINT, SIGHUP) ask bookdb to end: a fill stops at its next
// book and the program ends normally (with 128 + the signal's number), its
// changes written; one more fill completes it.
TEST_F(KillTest, TerminatedFillEndsCleanly) {
  ASSERT_EQ(RunProgram(CATGEN_PATH,
                       {dir_, "--books", "20000", "--links", "24000", "--authors", "4000"}, dir_)
                .status,
            0);
  ASSERT_EQ(Bookdb({"check"}).status, 0);
  const std::string root =
      fs::path(dir_).parent_path().string() + "/term_test_" + std::to_string(getpid());
  Save(root);
  const auto fill_time = Timed("fill");
  const std::string filled = Contents();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Restore(root);
    const pid_t pid = Start(BOOKDB_PATH, {"fill"}, dir_);
    std::this_thread::sleep_for(fill_time / 2);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    // A clean stop on signal N ends with 128 + N, as a shell reports it.
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(Pdx({"check", dir_}).status, 0);
    ASSERT_EQ(Bookdb({"fill"}).status, 0);
    EXPECT_TRUE(Contents() == filled);
  }
  fs::remove_all(root);
}

// The window, asked to end by a signal, closes as by its close box and the
// program exits with 128 + the signal's number.
TEST_F(KillTest, TheWindowEndedBySignalExitsWith128PlusItsNumber) {
  MakeDemoCatalogue();
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    // The window may not yet listen for the signal when it comes: the
    // signal then ends it at once, and the test waits longer next time.
    int status = 0;
    for (auto wait = std::chrono::milliseconds(1500); wait <= std::chrono::seconds(12); wait *= 2) {
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        EnterCatalogue(dir_);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
        Exec(BOOKDB_PATH, {});
      }
      std::this_thread::sleep_for(wait);
      kill(pid, sig);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (WIFEXITED(status)) break;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself every time";
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
  }
}

// What a cut-short run leaves, as `pdx check` sees it: the temporary table
// of an interrupted restructure is no table of the catalogue (opening the
// table removes it), and a table under an unfinished alteration is reported
// as such, with what to do, not as damaged.
TEST_F(KillTest, PdxCheckReportsLeftoversOfACutShortRun) {
  MakeDemoCatalogue();
  fs::copy_file(fs::path(dir_) / "books.DB", fs::path(dir_) / "__rs_books.DB");
  RunResult r = Pdx({"check", dir_});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("books.DB: an interrupted restructure was finished or undone"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("__rs_"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "__rs_books.DB"));

  // As a check cut short before the ALTER leaves it: every entry of the
  // table copied, the record naming them.
  pdx::AlterationRecord record{"books.DB", "ALTER TABLE", "run the structure check again", {}};
  std::string copies;
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("books.", 0) != 0) continue;
    record.copies.emplace_back(name, "TmpBase0" + name.substr(5));
  }
  std::sort(record.copies.begin(), record.copies.end());
  for (const auto& [entry, copy] : record.copies) {
    fs::copy_file(fs::path(dir_) / entry, fs::path(dir_) / copy);
    copies += (copies.empty() ? "" : ", ") + copy;
  }
  pdx::WriteAlterationRecord(pdx::Env::Default(), dir_, record);
  const std::string contents = Contents();
  r = Pdx({"check", dir_});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("books.DB: unfinished alteration (cut short at: ALTER TABLE); the table "
                       "before it is kept in " +
                       copies + "; run the structure check again"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(Bookdb({"check"}).status, 0);
  EXPECT_FALSE(fs::exists(fs::path(dir_) / pdx::kAlterationRecordFile));
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "TmpBase0.DB"));
  EXPECT_TRUE(Contents() == contents);
  r = Pdx({"check", dir_});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("unfinished"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace cli_test
