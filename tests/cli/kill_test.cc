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
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/alteration_record.h"
#include "tests/cli/cli_util.h"
#include "tests/support/temp_dir.h"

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
      EXPECT_EQ(check.status, on_record ? 1 : 0) << check.out << check.err;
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

  // A catalogue of 20,000 books with a second named index beside BYTITLE
  // and the memo field Notes, checked; then a description that widens
  // Title, which alters the table.  Saved as before_check_, then checked:
  // the check's time and the catalogue it makes are kept.
  void MakeCatalogueToAlter() {
    ASSERT_EQ(RunProgram(CATGEN_PATH,
                         {dir_, "--books", "20000", "--links", "24000", "--authors", "4000"}, dir_)
                  .status,
              0);
    std::vector<DescribedTable> d = DemoDescription();
    ASSERT_EQ(d[0].fields[1].name, "Title");
    d[0].indexes.push_back("BYYEAR=Year");
    WriteFile("bookdb.ini", Description(d));
    ASSERT_EQ(Bookdb({"check"}).status, 0);
    d[0].fields[1].size = "120";
    WriteFile("bookdb.ini", Description(d));
    root_ = fs::path(dir_).parent_path().string() + "/kill_test_" + std::to_string(getpid());
    fs::create_directories(root_);
    before_check_ = root_ + "/before_check";
    Save(before_check_);
    check_time_ = Timed("check");
    checked_ = Contents();
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
    CliTest::TearDown();
  }

  bool OnRecord() const { return fs::exists(fs::path(dir_) / pdx::kAlterationRecordFile); }

  // Starts a check from before_check_ and returns its process id once its
  // turn is on record (the table's copies taken, the record written); 0
  // when the check ended first.
  pid_t StartTurn() {
    Restore(before_check_);
    const pid_t pid = Start(BOOKDB_PATH, {"check"}, dir_);
    while (!OnRecord()) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return 0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return pid;
  }

  // Kills a check inside its turn, at a random moment of its first part;
  // true when the turn is left on record with books.DB altered (no longer
  // the file its copy is), its values carried back in part or in whole.
  bool KillInsideTurn() {
    for (int attempt = 0; attempt < 30; ++attempt) {
      const pid_t pid = StartTurn();
      if (pid == 0) continue;
      std::uniform_real_distribution<double> moment(0.0, check_time_.count() / 2);
      std::this_thread::sleep_for(std::chrono::duration<double>(moment(random_)));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      const fs::path table = fs::path(dir_) / "books.DB", copy = fs::path(dir_) / "TmpBase0.DB";
      if (OnRecord() && fs::exists(table) && fs::exists(copy) && !fs::equivalent(table, copy)) {
        return true;
      }
    }
    return false;
  }

  unsigned seed_ = 0;
  std::mt19937 random_;
  std::string root_, before_check_, checked_;
  std::chrono::duration<double> check_time_{};
};

TEST_F(KillTest, KilledCheckAndFillAreMendedByOneMoreRun) {
  MakeCatalogueToAlter();
  const std::string before_fill = root_ + "/before_fill";
  const auto check_time = check_time_;
  const std::string checked = checked_;
  Save(before_fill);
  const auto fill_time = Timed("fill");
  const std::string filled = Contents();
  ASSERT_NE(checked, filled);

  KillTrials("check", before_check_, check_time, checked);
  if (!HasFailure()) KillTrials("fill", before_fill, fill_time, filled);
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
    // The signal is meant to come mid-fill.  On a loaded machine it may come
    // after the fill's end (exit 0) or before the program listens for it
    // (ended by the signal itself): each of those is tried again, sooner or
    // later, a bounded number of times.
    auto wait = fill_time / 2;
    int status = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      Restore(root);
      const pid_t pid = Start(BOOKDB_PATH, {"fill"}, dir_);
      std::this_thread::sleep_for(wait);
      kill(pid, sig);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        wait /= 2;
      } else if (!WIFEXITED(status)) {
        wait = wait * 3 / 2;
      } else {
        break;
      }
    }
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

// A check killed inside its turn leaves the table half altered, on record
// with its copies.  Until a check puts it back, no reader takes it for the
// table: `pdx dump`, `pdx info`, `pdx check` and the fill refuse it, saying
// what to do.  When the copies were then removed, cut or garbled, or the
// record garbled or replaced by one of an earlier version that kept no
// checksums, the next check stops before it changes or removes anything,
// naming the files and what to do; with the files as the kill left them it
// puts the table back and completes: nothing was lost.
TEST_F(KillTest, ACheckKilledInsideItsTurnIsPutBackOnlyFromSoundCopies) {
  MakeCatalogueToAlter();
  ASSERT_TRUE(KillInsideTurn()) << "no kill landed inside the turn (seed " << seed_ << ")";
  const std::string killed = root_ + "/killed";
  Save(killed);
  const std::string record = (fs::path(dir_) / pdx::kAlterationRecordFile).string();
  const std::string copy = (fs::path(dir_) / "TmpBase0.DB").string();
  const std::string unfinished = "BOOKS.DB: unfinished alteration (cut short at: ";
  const uintmax_t copy_size = fs::file_size(copy);

  {
    SCOPED_TRACE("as the kill left it");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", dir_, "books.DB"}, {"info", dir_, "books.DB"}}) {
      const RunResult r = Pdx(args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.out.find("ID,"), std::string::npos) << args[0] << " printed the table";
      EXPECT_NE(r.err.find(unfinished), std::string::npos) << args[0] << ": " << r.err;
    }
    const RunResult check = Pdx({"check", dir_});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(unfinished), std::string::npos) << check.out;
    const RunResult fill = Bookdb({"fill"});
    EXPECT_EQ(fill.status, 1);
    EXPECT_NE(fill.err.find(unfinished), std::string::npos) << fill.err;
    ASSERT_EQ(Bookdb({"check"}).status, 0);
    EXPECT_TRUE(Contents() == checked_) << "the catalogue differs from an uninterrupted check's";
  }

  auto garble = [](const std::string& path, uint64_t at) {
    std::string bytes = pdx::test::ReadBytes(path);
    ASSERT_GT(bytes.size(), at + 8);
    for (size_t k = at; k < at + 8; ++k) bytes[k] = static_cast<char>(~bytes[k]);
    pdx::test::WriteBytes(path, bytes);
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::vector<std::string> said;  // parts of the check's message
  };
  const std::string after_damage =
      ". Nothing was changed and every file is kept. Bring these copies back as they were (from a "
      "backup) and run the structure check again; or, to keep BOOKS.DB as it is now (the values "
      "the alteration had not carried over yet are lost), delete " +
      record + " and run the structure check again";
  const Case cases[] = {
      {"a copy removed",
       [&] { fs::remove(copy); },
       {"Cannot put BOOKS.DB back from its copies: TmpBase0.DB is missing" + after_damage}},
      {"a copy cut in half",
       [&] { fs::resize_file(copy, copy_size / 2); },
       {"Cannot put BOOKS.DB back from its copies: TmpBase0.DB has " +
        std::to_string(copy_size / 2) + " bytes, " + std::to_string(copy_size) +
        " when it was taken" + after_damage}},
      {"a copy garbled",
       [&] { garble(copy, copy_size / 3); },
       {"Cannot put BOOKS.DB back from its copies: TmpBase0.DB is garbled: its checksum differs "
        "from when it was taken" +
        after_damage}},
      {"the record garbled",
       [&] { garble(record, 30); },
       {record + ": damaged record of an alteration in progress (its checksum does not match). A "
                 "table of the catalogue may be half altered",
        "nothing was changed and every file is kept",
        "TmpBase0.* hold BOOKS.DB as it was before its alteration",
        "to put it back by hand: rename TmpBase0.DB to books.DB, ",
        "Then delete " + record + " and run the structure check again"}},
      {"the record of an earlier version",
       [&] {
         const auto r = pdx::ReadAlterationRecord(pdx::Env::Default(), dir_);
         ASSERT_TRUE(r);
         std::string text =
             "table\t" + r->table + "\nstep\t" + r->step + "\nadvice\t" + r->advice + "\n";
         for (const pdx::AlterationCopy& c : r->copies)
           text += "copy\t" + c.entry + "\t" + c.copy + "\n";
         pdx::test::WriteBytes(record, text + "end\n");
       },
       {"Cannot put BOOKS.DB back from its copies: the record " + record +
            " was written by an earlier version of the program and holds no checksums, so the "
            "copies cannot be verified. Nothing was changed and every file is kept. To put the "
            "table back from the copies as they are: rename ",
        "TmpBase0.DB to books.DB", "; then run the structure check again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore(killed);
    c.damage();
    const auto files = Snapshot(dir_);
    const RunResult check = Pdx({"check", dir_});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_EQ(Pdx({"dump", dir_, "books.DB"}).status, 1);
    const RunResult r = Bookdb({"check"});
    EXPECT_EQ(r.status, 1);
    for (const std::string& part : c.said) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(Differences(files, Snapshot(dir_)), "");
    // The files as the kill left them: the check puts the table back.
    Restore(killed);
    ASSERT_EQ(Bookdb({"check"}).status, 0);
    EXPECT_TRUE(Contents() == checked_) << "the catalogue differs from an uninterrupted check's";
    if (HasFailure()) return;
  }
}

// While a check is altering books.DB (stopped inside its turn), every
// program that would read or write the table is told it is busy, and by
// whom; the fill does not call the running alteration cut short, and a
// second check says that another check is changing the catalogue.  The
// check, let go on, completes.
TEST_F(KillTest, ReadersOfATableBeingAlteredAreToldItIsBusy) {
  MakeCatalogueToAlter();
  const pid_t pid = StartTurn();
  ASSERT_NE(pid, 0) << "the check ended before its turn was seen";
  kill(pid, SIGSTOP);
  const std::string busy = "books.DB: table is busy (being altered right now by bookdb, process " +
                           std::to_string(pid) + ")";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dump", dir_, "books.DB"},
                                               {"info", dir_, "books.DB"},
                                               {"check", dir_, "books.DB"}}) {
    SCOPED_TRACE("pdx " + args[0]);
    const RunResult r = Pdx(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find(busy), std::string::npos) << r.out << r.err;
  }
  const RunResult fill = Bookdb({"fill"});
  EXPECT_EQ(fill.status, 1);
  EXPECT_NE(fill.err.find(busy), std::string::npos) << fill.err;
  EXPECT_EQ(fill.err.find("cut short"), std::string::npos) << fill.err;
  // A second check stops before it looks at any table: one check changes
  // a catalogue at a time.
  const auto files = Snapshot(dir_);
  const RunResult check = Bookdb({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find(" is busy: another structure check is changing it right now; nothing "
                           "was changed"),
            std::string::npos)
      << check.err;
  EXPECT_EQ(Differences(files, Snapshot(dir_)), "");
  kill(pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Contents() == checked_) << "the catalogue differs from an uninterrupted check's";
}

// What a cut-short run leaves, as `pdx check` sees it: the temporary table
// of an interrupted restructure is no table of the catalogue (opening the
// table removes it), and a table under an unfinished alteration is reported
// as such, with what to do, not as damaged, and fails the check.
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
  const std::string contents = Contents();
  pdx::AlterationRecord record{"books.DB", "ALTER TABLE", "run the structure check again", {}};
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("books.", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string copies;
  for (const std::string& name : names) {
    const std::string copy = "TmpBase0" + name.substr(5);
    fs::copy_file(fs::path(dir_) / name, fs::path(dir_) / copy);
    record.copies.push_back(
        {name, copy, pdx::DigestFile(pdx::Env::Default(), (fs::path(dir_) / copy).string())});
    copies += (copies.empty() ? "" : ", ") + copy;
  }
  pdx::WriteAlterationRecord(pdx::Env::Default(), dir_, record);
  r = Pdx({"check", dir_});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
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
