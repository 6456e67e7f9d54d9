// What the command-line tests share: running a program as a process (its
// standard output, standard error and exit status), without a display, in a
// catalogue directory of the test's own; description files in their columns;
// and reading tables back through the engine.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/field.h"
#include "tests/support/catalogue_util.h"

namespace cli_test {

struct RunResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out, err;
};

// Runs `program` with `args` in directory `cwd`, with PDX_CONFIG set to
// `cwd`/pdx.conf and no display in the environment (DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM unset).  `input` is its standard input.
// In a forked child: goes to `cwd`, points PDX_CONFIG at its pdx.conf and
// drops the display, as a program run on that catalogue from a shell.
void EnterCatalogue(const std::string& cwd);
// In a forked child: runs `program` with `args`; never returns (127 when it
// cannot be run).
[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args);

// `env`: variables set after that, NAME and value.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input = "",
                     const std::vector<std::pair<std::string, std::string>>& env = {});

// The same, with standard error on a terminal (a pseudo-terminal 80
// columns wide); `err` is what the terminal received.
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd);

// Descriptions and tables read back (tests/support/catalogue_util.h).
using namespace bookdb::test;

// Every file of a directory with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir);
// The names of the files that differ between two snapshots (made, removed
// or changed), joined by " "; empty when none.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after);

class CliTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // catgen --demo in the test's directory: bookdb.ini, pdx.conf, the tables.
  void MakeDemoCatalogue();
  void WriteFile(const std::string& name, const std::string& text);
  bool Exists(const std::string& name) const;  // the case of letters ignored
  // bookdb, run in the test's directory.
  RunResult Bookdb(const std::vector<std::string>& args) const;
  RunResult Pdx(const std::vector<std::string>& args, const std::string& input = "") const;

  std::string dir_;
};

}  // namespace cli_test
