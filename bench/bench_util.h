// What the benchmarks share: clocks, processor time, the SQLite calls that
// end the run on failure, catgen, and views that show nothing.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "catalogue/main_author_fill.h"
#include "structure/check_view.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds since `since`.
double Seconds(Clock::time_point since);
// Processor time (user + system) in `u`, in seconds: a second figure that
// another busy process on the machine disturbs less than the wall clock.
double CpuSeconds(const rusage& u);
// The same for this process so far.
double CpuSecondsSoFar();

// Prints "<program>: what" and ends the run.
[[noreturn]] void Die(const std::string& what);

// Runs `sql` on `db`; a failure ends the run.
void SqliteExec(sqlite3* db, const std::string& sql);

// The main-author fill in SQL, one transaction: links of kind '1' of the
// empty books with at most three of them are marked first (the books'
// emptiness decides it), then each empty book gets "Сборник" or its
// authors' short names, each after a ",", in the links' key order, without
// the leading "," and cut to 50.
void SqliteFillMainAuthors(sqlite3* db);

// The catgen beside this program, and a catalogue made with it in `dir`.
// The fill of the catalogue named by the alias configuration, run in a
// child process (with PDX_CONFIG set to `pdx_config` there, if given): its
// time comes back through a pipe, its peak memory and processor time from
// wait4.  Dies if the fill fails.
struct FillRun {
  double seconds;
  long peak_kb;
  double cpu_seconds;  // the whole child: opening and closing included
};
FillRun RunFillInChild(const std::string& pdx_config = "");

std::string CatgenPath();
void RunCatgen(const std::string& dir, long books, long links, long authors);

class NoFillView : public catalogue::FillView {
 public:
  void SetStatus(const std::string&) override {}
  void SetProgressMax(int) override {}
  int ProgressPosition() const override { return position_; }
  void SetProgressPosition(int p) override { position_ = p; }
  void ProcessMessages() override {}
  void ShowMessage(const std::string&) override {}

 private:
  int position_ = 0;
};

// Shows nothing but the check's messages, which it prints.
class QuietCheckView : public structure::CheckView {
 public:
  void SetStatus(const std::string&) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void StepProgress() override {}
  void ProcessMessages() override {}
  void Repaint() override {}
  void ShowMessage(const std::string& text) override;
};

}  // namespace bench
