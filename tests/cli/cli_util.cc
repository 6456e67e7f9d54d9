#include "tests/cli/cli_util.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/text/strings.h"
#include "tests/support/temp_dir.h"

namespace cli_test {

void EnterCatalogue(const std::string& cwd) {
  if (chdir(cwd.c_str()) != 0) _exit(127);
  setenv("PDX_CONFIG", (cwd + "/pdx.conf").c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
}

void Exec(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  RunResult r;
  const std::string base = testing::TempDir() + "cli_run_" + std::to_string(getpid());
  const std::string in_path = base + ".in", out_path = base + ".out", err_path = base + ".err";
  std::ofstream(in_path, std::ios::binary) << input;
  const pid_t pid = fork();
  if (pid == 0) {
    EnterCatalogue(cwd);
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
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = pdx::test::ReadBytes(out_path);
  r.err = pdx::test::ReadBytes(err_path);
  for (const std::string& p : {in_path, out_path, err_path}) std::remove(p.c_str());
  return r;
}

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd) {
  RunResult r;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty";
    return r;
  }
  const std::string out_path = testing::TempDir() + "cli_tty_" + std::to_string(getpid()) + ".out";
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    setenv("PDX_CONFIG", (cwd + "/pdx.conf").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(slave, 2);
    close(slave);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  // Read until the program's end closes the terminal (EIO on Linux).
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
    r.err.append(buf, static_cast<size_t>(n));
  close(master);
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = pdx::test::ReadBytes(out_path);
  std::remove(out_path.c_str());
  return r;
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  return pdx::test::FilesOf(dir);
}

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
  dir_ = pattern;
}

void CliTest::TearDown() {
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void CliTest::MakeDemoCatalogue() {
  const RunResult r = RunProgram(CATGEN_PATH, {dir_, "--demo"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
}

void CliTest::WriteFile(const std::string& name, const std::string& text) {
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
