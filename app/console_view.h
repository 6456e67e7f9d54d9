// The commands' view when they run without a window: the status line and
// the progress bar go to a stream (standard error), as a bar redrawn in place
// when the stream is a terminal and as plain lines otherwise, and a message
// box becomes a line of its own.  Texts come in code page 1251 and go out in
// UTF-8.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "catalogue/main_author_fill.h"
#include "structure/check_view.h"

namespace app {

class ConsoleView : public structure::CheckView, public catalogue::FillView {
 public:
  // `terminal`: draw a bar in place (the stream is a terminal) rather than
  // write plain lines.
  ConsoleView(std::FILE* out, bool terminal);

  void SetStatus(const std::string& text) override;
  void SetProgressMax(int max) override;
  int ProgressPosition() const override { return position_; }
  void SetProgressPosition(int position) override;
  void StepProgress() override;
  void ProcessMessages() override;
  void Repaint() override {}
  void ShowMessage(const std::string& text) override;
  void ShowTurnStep(const std::string& what, long done, long total) override;

  // Takes the bar off the terminal's line, so that what follows starts on
  // a clean one.  Nothing to do for plain lines.
  void Finish();
  // A line of its own (code page 1251), after taking the bar off.
  void Line(const std::string& text);

 private:
  // The step the status names: the one after the steps done, at most max.
  int Step() const;
  void Show(bool force);
  void DrawBar();

  std::FILE* out_;
  bool terminal_;
  std::string status_;  // code page 1251
  // The step inside a table's turn (empty: none yet), with its counts.
  std::string turn_step_;  // code page 1251
  long turn_done_ = 0, turn_total_ = 0;
  int max_ = 0;
  int position_ = 0;
  bool bar_shown_ = false;
  int last_percent_ = -1;  // of the last plain line
  std::chrono::steady_clock::time_point last_draw_{};
  std::chrono::steady_clock::time_point last_events_{};
};

}  // namespace app
