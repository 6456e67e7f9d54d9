// Running a program as its users do, as a process of its own: its standard
// output, standard error and exit status, without a shell between (so no
// argument is ever read as shell syntax) and without a display.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pdx::test {

struct RunResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out, err;
};

// In a forked child: goes to `cwd`, points PDX_CONFIG at its pdx.conf,
// drops the display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) and
// sets the C locale (LANG=C.UTF-8; LC_ALL, LC_MESSAGES and LANGUAGE unset:
// the programs speak English), as a program run on that catalogue from a
// shell.
void EnterCatalogue(const std::string& cwd);
// In a forked child: runs `program` with `args`; never returns (127 when it
// cannot be run).
[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args);

// Runs `program` with `args` in directory `cwd` (see EnterCatalogue), with
// `input` on its standard input; `env`: variables set after that, NAME and
// value.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input = "",
                     const std::vector<std::pair<std::string, std::string>>& env = {});

// The same, with standard error on a terminal (a pseudo-terminal 80 columns
// wide) and nothing on standard input; `err` is what the terminal received.
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd,
                        const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace pdx::test
