// What a structure check needs of the window that runs it: the status line,
// the progress bar, letting pending window messages through, and a message
// box.  The main window implements it; tests and command-line tools can
// give their own.
#pragma once

#include <string>

namespace structure {

class CheckView {
 public:
  virtual ~CheckView() = default;
  virtual void SetStatus(const std::string& text) = 0;  // code page 1251
  virtual void SetProgressMax(int max) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // Advances the bar by one, then lets pending window messages through.
  virtual void StepProgress() = 0;
  virtual void ProcessMessages() = 0;
  // Repaints the window at once.
  virtual void Repaint() = 0;
  // A plain message box with an OK button; returns when it is closed.
  virtual void ShowMessage(const std::string& text) = 0;
  // Progress inside the turn of one table, which can take long on a large
  // one: what is being done (code page 1251: "ALTER TABLE", "values carried
  // over", "index BYTITLE" ...) and, where it is counted, `done` of `total`
  // (total 0: not counted).  Called often; a view shows it at its own pace.
  // The window shows none of it (its bar counts tables).
  virtual void ShowTurnStep(const std::string& /*what*/, long /*done*/, long /*total*/) {}
};

}  // namespace structure
