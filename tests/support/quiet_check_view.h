// A structure check's view that shows nothing: for tests that look at what a
// check did to the tables, not at what it showed.
#pragma once

#include <string>

#include "structure/check_view.h"

namespace bookdb::test {

class QuietCheckView : public structure::CheckView {
 public:
  void SetStatus(const std::string&) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void StepProgress() override {}
  void ProcessMessages() override {}
  void Repaint() override {}
  void ShowMessage(const std::string&) override {}
};

}  // namespace bookdb::test
