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
#include "tests/ui/test_form.h"

namespace ui_test {

// Posts a left-button press and release at the button's centre, so that the
// click reaches the button through the event loop as the user's would.
void PostClick(QAbstractButton* button);

// Queues `f` to run when the loop next handles events.  It is bound to
// `context`: if that is deleted first, `f` never runs.
void Later(QObject* context, std::function<void()> f);

// Application->Run(), ended by Terminate if it still runs after `limit`.
// Returns false when the limit ended it.
bool RunWithin(std::chrono::milliseconds limit = std::chrono::seconds(10));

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
