/*
 * A fixture's tests each work in a fresh temporary directory, whose path SetUp leaves in dir_ for
 * the helpers that write files and run the programs there. Snapshots taken around a run, compared
 * by name and bytes, show what it touched. TearDown deletes the directory.
 */
#include "tests/cli/cli_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/text/strings.h"
#include "tests/support/temp_dir.h"

namespace cli_test {

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  return pdx::test::FilesOf(dir);
}

// Before {a:1, b:2} and after {b:3, c:4} give "a (removed) b (changed) c (made)": made files come
// last.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end())
      out += (out.empty() ? "" : " ") + name + " (removed)";
    else if (it->second != bytes)
      out += (out.empty() ? "" : " ") + name + " (changed)";
  }
  for (const auto& [name, bytes] : after) {
    if (!before.count(name)) out += (out.empty() ? "" : " ") + name + " (made)";
  }
  return out;
}

void CliTest::SetUp() {
  std::string pattern = testing::TempDir() + "bookdb_cli_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // mkdtemp has put the real name over the X's; on failure dir_ stays empty and TearDown removes
  // nothing.
  dir_ = pattern;
}

void CliTest::TearDown() {
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void CliTest::MakeDemoCatalogue() {
  const RunResult r = RunProgram(CATGEN_PATH, {dir_, "--demo"}, dir_);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(r.status, 0) << r.err;
}

void CliTest::WriteFile(const std::string& name, const std::string& text) {
  // Binary mode keeps a description's "\r\n" as given.
  std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << name;
}

bool CliTest::Exists(const std::string& name) const {
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    if (text::SameText(e.path().filename().string(), name)) return true;
  }
  return false;
}

RunResult CliTest::Bookdb(const std::vector<std::string>& args) const {
  return RunProgram(BOOKDB_PATH, args, dir_);
}

RunResult CliTest::Pdx(const std::vector<std::string>& args, const std::string& input) const {
  return RunProgram(PDX_PATH, args, dir_, input);
}

}  // namespace cli_test
