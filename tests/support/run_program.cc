/*
 * Runs a program in a forked child and collects what it wrote. The child enters the catalogue,
 * applies the caller's variables, puts its descriptors in place and calls Exec; the parent waits,
 * then reads the output files back. Ordinary output goes to files, which cannot fill up and block
 * the way a pipe does, while the terminal has to be drained as the program runs.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace pdx::test {

void EnterCatalogue(const std::string& cwd) {
  // _exit, not exit: the child must not run the test process's exit handlers or flush its copied
  // stdio buffers.
  if (chdir(cwd.c_str()) != 0) _exit(127);
  setenv("PDX_CONFIG", (cwd + "/pdx.conf").c_str(), 1);
  // The programs speak English unless a test sets the locale.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
}

void Exec(const std::string& program, const std::vector<std::string>& args) {
  // The pointers refer to the caller's strings, and execv needs the closing null. It does not
  // search PATH, and a relative program path is taken from the directory entered before.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

namespace {

int WaitForExit(pid_t pid) {
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  // A program killed by a signal gives -1. A status of 127 can come from the child's setup or from
  // the program itself.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  RunResult r;
  // The process id keeps test processes running side by side apart. Calls within one process reuse
  // the same names, so they must not overlap.
  const std::string base = testing::TempDir() + "run_" + std::to_string(getpid());
  const std::string in_path = base + ".in", out_path = base + ".out", err_path = base + ".err";
  // The temporary stream closes at the end of this statement, so the input is on file before the
  // child opens it.
  std::ofstream(in_path, std::ios::binary) << input;
  const pid_t pid = fork();
  if (pid == 0) {
    EnterCatalogue(cwd);
    // Set after EnterCatalogue, so that a test can replace what it chose, such as LANG.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    Exec(program, args);
  }
  r.status = WaitForExit(pid);
  r.out = ReadBytes(out_path);
  r.err = ReadBytes(err_path);
  for (const std::string& p : {in_path, out_path, err_path}) std::remove(p.c_str());
  return r;
}

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd,
                        const std::vector<std::pair<std::string, std::string>>& env) {
  RunResult r;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty";
    return r;
  }
  const std::string out_path = testing::TempDir() + "run_tty_" + std::to_string(getpid()) + ".out";
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    EnterCatalogue(cwd);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(slave, 2);
    close(slave);
    Exec(program, args);
  }
  // While the parent held this end open, the terminal would never count as closed and the read
  // loop would not finish.
  close(slave);
  // Read until the program's end closes the terminal (EIO on Linux).
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
    r.err.append(buf, static_cast<size_t>(n));
  close(master);
  // Waiting comes after draining: a program blocked on a full terminal buffer would never exit,
  // and waitpid would never return.
  r.status = WaitForExit(pid);
  r.out = ReadBytes(out_path);
  std::remove(out_path.c_str());
  return r;
}

}  // namespace pdx::test
