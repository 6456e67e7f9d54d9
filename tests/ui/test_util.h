// What the window tests share: a fixture with one test form as the main form
// and every message box recorded instead of shown, a click that travels
// through the event loop, and a Run that cannot hang.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QObject>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/ui/message_box.h"
#include "tests/support/qt_util.h"
#include "tests/ui/test_form.h"

namespace ui_test {

// A click through the event loop, a call queued for it, a Run that cannot
// hang (tests/support/qt_util.h).
using bookdb::test::Later;
using bookdb::test::PostClick;
inline bool RunWithin(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return bookdb::test::RunWithin(limit);
}

class FormTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TestForm* form_ = nullptr;             // the main form; deleted after the test
  std::vector<ui::MessageEvent> boxes_;  // every box, in order

 private:
  ui::MessageBoxHook previous_hook_;
};

}  // namespace ui_test
