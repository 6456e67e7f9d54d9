#include "tests/ui/test_util.h"

#include "platform/ui/application.h"

namespace ui_test {

void FormTest::SetUp() {
  ASSERT_EQ(ui::Application->MainForm(), nullptr) << "a test left its main form behind";
  previous_hook_ =
      ui::SetMessageBoxHook([this](const ui::MessageEvent& e) { boxes_.push_back(e); });
  form_ = ui::Application->CreateForm<TestForm>();
}

void FormTest::TearDown() {
  delete form_;  // with it go the calls still queued for it
  ui::Application->ProcessMessages();
  ui::Application->SetTitle("");
  ui::SetMessageBoxHook(std::move(previous_hook_));
}

}  // namespace ui_test
