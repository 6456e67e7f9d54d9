// The commands that only read, run by a user who may only read the
// catalogue (its directory and files without write rights for that user):
// the plan, pdx check, dump and info work, and nothing is made to read.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_util.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

const char kSetpriv[] = "/usr/bin/setpriv";
const char kTest[] = "/usr/bin/test";

class ReadOnlyUserTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    as_root_ = geteuid() == 0;
    if (as_root_ && !fs::exists(kSetpriv)) GTEST_SKIP() << "root, and no " << kSetpriv;
  }
  void TearDown() override {
    if (!dir_.empty() && fs::exists(dir_)) Writable(true);
    CliTest::TearDown();
  }

  // Gives the catalogue's directory and files their write rights, or takes
  // every write right away.
  void Writable(bool on) {
    const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const auto read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const auto& e : fs::directory_iterator(dir_)) {
      fs::permissions(e.path(), read, fs::perm_options::add);
      fs::permissions(e.path(), write, on ? fs::perm_options::add : fs::perm_options::remove);
    }
    const auto search = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(dir_, read | search, fs::perm_options::add);
    fs::permissions(dir_, write, on ? fs::perm_options::add : fs::perm_options::remove);
  }

  // Runs `program` as a user who may only read the catalogue: under root,
  // as the unprivileged user 65534 (nobody), whom the modes keep out;
  // otherwise as the user running the tests, whom they keep out too.
  RunResult AsReader(const std::string& program, const std::vector<std::string>& args) const {
    if (!as_root_) return RunProgram(program, args, dir_);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                    program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kSetpriv, all, dir_);
  }

  // The names of every entry of the catalogue's directory, in order.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  bool as_root_ = false;
};

TEST_F(ReadOnlyUserTest, ThePlanAndTheShellsReadsWorkAndMakeNothing) {
  MakeDemoCatalogue();
  // A second description narrows MainAuthor: its plan has changes to show.
  std::vector<DescribedTable> narrowed = DemoDescription();
  for (DescribedTable& t : narrowed) {
    for (DescribedField& f : t.fields) {
      if (f.name == "MainAuthor") f.size = "12";
    }
  }
  WriteFile("narrowed.ini", Description(narrowed));
  Writable(false);
  // The reader may read the catalogue and may not write it.
  ASSERT_EQ(AsReader(kTest, {"-r", dir_ + "/books.DB"}).status, 0);
  ASSERT_NE(AsReader(kTest, {"-w", dir_}).status, 0) << "the reader may write the directory";
  ASSERT_NE(AsReader(kTest, {"-w", dir_ + "/books.DB"}).status, 0)
      << "the reader may write books.DB";
  const RunResult version = AsReader(PDX_PATH, {"--version"});
  if (version.status != 0) GTEST_SKIP() << "the reader cannot run pdx: " << version.err;

  const auto before = Snapshot(dir_);
  const std::vector<std::string> entries_before = Entries();
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"plan, nothing to change", BOOKDB_PATH, {"check", "--plan"}, 0},
      {"plan as JSON", BOOKDB_PATH, {"check", "--plan", "--json"}, 0},
      {"plan with changes", BOOKDB_PATH, {"check", "--plan", "--description", "narrowed.ini"}, 3},
      {"pdx check of the directory", PDX_PATH, {"check", dir_}, 0},
      {"pdx check of a table", PDX_PATH, {"check", dir_, "books"}, 0},
      {"pdx dump", PDX_PATH, {"dump", dir_, "books"}, 0},
      {"pdx info", PDX_PATH, {"info", dir_, "CR_AUTHORS"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = AsReader(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(Differences(before, Snapshot(dir_)), "");
  }
  EXPECT_EQ(Entries(), entries_before);
}

}  // namespace
}  // namespace cli_test
