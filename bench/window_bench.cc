// The window's commands against the command line's, on copies of one
// catalogue in the same run: the structure check (Title re-defined, so the
// books table is altered and its values carried over) and then the
// main-author fill, each run by the real main window (its buttons' handlers,
// the window shown on Qt's offscreen platform, every status and step drawn
// as the window draws them) and by `bookdb check` / `bookdb fill` as
// processes (progress to a pipe, as plain lines).  Goal: the window's time
// <= 1.1 x the command line's for each command.  Each side's processor time
// is printed too (the command line's with its process start), and their
// ratio: on a machine loaded by other work it moves far less than the wall
// times, which are mostly the syncs' waits.
//
//   build/window_bench [BOOKS]    (default 100000; links 1.2 x, authors 0.2 x)
//
// The catalogue is made by catgen, and the command line is the bookdb that
// sit beside this program.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/form1.h"
#include "bench/bench_util.h"
#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Die;
using bench::Seconds;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A copy of the catalogue in `to`, its alias pointing at the copy, and the
// description's Title widened from 100 to 120 so that the check alters the
// books table and carries every title over.
void PrepareCopy(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  WriteFile(to / "pdx.conf", "[BooksDB]\nTYPE=STANDARD\nPATH=" + to.string() + "\n");
  std::string description = ReadFile(to / "bookdb.ini");
  const std::string title = "Title                                    String     100";
  const size_t at = description.find(title);
  if (at == std::string::npos) Die("no Title line in catgen's description");
  description.replace(at, title.size(), "Title                                    String     120");
  WriteFile(to / "bookdb.ini", description);
}

// The processor time of this program's finished children (the shell, the
// command line and `tail`).
double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return bench::CpuSeconds(u);
}

// Writes every file under `dir` to the disk, so that the first of the runs
// does not pay for the copies' writing that the later ones find done.
void SyncFiles(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const int fd = open(e.path().c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) Die("cannot sync " + e.path().string());
    close(fd);
  }
}

// `bookdb COMMAND` in `dir`, its standard error to a pipe that is drained;
// returns the wall-clock seconds, and the processor seconds of the
// processes it ran in `cpu`.
double RunCommandLine(const fs::path& dir, const char* command, double* cpu) {
  const std::string bookdb = (fs::read_symlink("/proc/self/exe").parent_path() / "bookdb").string();
  const std::string line = "cd '" + dir.string() + "' && PDX_CONFIG='" +
                           (dir / "pdx.conf").string() + "' '" + bookdb + "' " + command +
                           " 2>&1 | tail -1";
  const double cpu_before = ChildrenCpuSeconds();
  const auto start = Clock::now();
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) Die("popen");
  char buf[4096];
  std::string out;
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = pclose(p);
  const double seconds = Seconds(start);
  *cpu = ChildrenCpuSeconds() - cpu_before;
  if (status != 0) Die(std::string("bookdb ") + command + " failed: " + out);
  std::printf("  bookdb %s: %.2f s, processor %.2f s (%s)\n", command, seconds, *cpu,
              out.empty() ? "" : out.substr(0, out.size() - 1).c_str());
  return seconds;
}

// `pdx dump` of a table of `dir`: its records as CSV.
std::string Dump(const fs::path& dir, const char* table) {
  const std::string pdx = (fs::read_symlink("/proc/self/exe").parent_path() / "pdx").string();
  const std::string line = "'" + pdx + "' dump --no-blobs '" + dir.string() + "' " + table;
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) Die("popen");
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) Die("pdx dump failed: " + line);
  return out;
}

struct WindowTimes {
  double check = 0, fill = 0;
  double check_cpu = 0, fill_cpu = 0;  // processor seconds
};

// The main window in `dir`: Button3's check, then Button1's fill, the
// fill's final box answered at once.
WindowTimes RunWindow(const fs::path& dir) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  setenv("PDX_CONFIG", (dir / "pdx.conf").c_str(), 1);
  std::string boxes;
  ui::MessageBoxHook old = ui::SetMessageBoxHook(
      [&](const ui::MessageEvent& e) { boxes += text::Cp1251ToUtf8(e.text) + "\n"; });
  WindowTimes t;
  {
    auto* form = ui::Application->CreateForm<TForm1>();
    form->show();
    ui::Application->ProcessMessages();
    double cpu = bench::CpuSecondsSoFar();
    auto start = Clock::now();
    form->Button3Click(form->Button3);
    t.check = Seconds(start);
    t.check_cpu = bench::CpuSecondsSoFar() - cpu;
    if (!boxes.empty()) Die("the window's check said: " + boxes);
    cpu = bench::CpuSecondsSoFar();
    start = Clock::now();
    form->Button1Click(form->Button1);
    t.fill = Seconds(start);
    t.fill_cpu = bench::CpuSecondsSoFar() - cpu;
    delete form;
  }
  ui::SetMessageBoxHook(std::move(old));
  std::printf("  window check: %.2f s, processor %.2f s; fill: %.2f s, processor %.2f s (%s)\n",
              t.check, t.check_cpu, t.fill, t.fill_cpu,
              boxes.empty() ? "" : boxes.substr(0, boxes.size() - 1).c_str());
  fs::current_path(previous);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const long books = argc > 1 ? std::atol(argv[1]) : 100000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::TApplication application;
  int qt_argc = 1;
  application.Initialize(qt_argc, argv);

  const fs::path root =
      fs::temp_directory_path() / ("bookdb_window_bench_" + std::to_string(getpid()));
  const fs::path made = root / "made";
  fs::create_directories(made);
  std::printf("catalogue of %ld books\n", books);
  bench::RunCatgen(made.string(), books, books * 6 / 5, books / 5);
  PrepareCopy(made, root / "cli");
  PrepareCopy(made, root / "window");
  SyncFiles(root);

  // The window first: the command line then meets a page cache at least as
  // warm as the window found.
  const WindowTimes window = RunWindow(root / "window");
  double cli_check_cpu = 0, cli_fill_cpu = 0;
  const double cli_check = RunCommandLine(root / "cli", "check", &cli_check_cpu);
  const double cli_fill = RunCommandLine(root / "cli", "fill", &cli_fill_cpu);

  if (Dump(root / "cli", "books.DB") != Dump(root / "window", "books.DB") ||
      Dump(root / "cli", "CR_AUTHORS.DB") != Dump(root / "window", "CR_AUTHORS.DB")) {
    Die("the window's tables differ from the command line's");
  }
  std::printf("check: window %.2f s, command line %.2f s: %.2f x (goal <= 1.1 x)\n", window.check,
              cli_check, window.check / cli_check);
  std::printf("fill:  window %.2f s, command line %.2f s: %.2f x (goal <= 1.1 x)\n", window.fill,
              cli_fill, window.fill / cli_fill);
  std::printf("processor: check %.2f x, fill %.2f x\n", window.check_cpu / cli_check_cpu,
              window.fill_cpu / cli_fill_cpu);
  fs::remove_all(root);
  return 0;
}
