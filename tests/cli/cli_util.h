// What the command-line tests share: running a program in a catalogue
// directory of the test's own, description files in their columns, and
// reading tables back through the engine.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/field.h"
#include "tests/support/catalogue_util.h"
#include "tests/support/run_program.h"

namespace cli_test {

// Programs run as processes (tests/support/run_program.h): in a directory
// of the test's own, with PDX_CONFIG at its pdx.conf and no display.
using pdx::test::EnterCatalogue;
using pdx::test::Exec;
using pdx::test::RunOnTerminal;
using pdx::test::RunProgram;
using pdx::test::RunResult;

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
