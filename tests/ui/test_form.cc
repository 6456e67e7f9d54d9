/*
 * Creates the widgets, then connects both buttons; each handler records the click and its sender
 * first, so a callback that throws loses neither.
 */
#include "tests/ui/test_form.h"

#include "platform/ui/command.h"

TestForm::TestForm() {
  ui_.setupUi(this);
  ui::Connect(ui_.Button1, this, &TestForm::Button1Click);
  ui::Connect(ui_.Button2, this, &TestForm::Button2Click);
}

void TestForm::Button1Click(QObject* sender) {
  ++button1_clicks_;
  last_sender_ = sender;
  if (on_button1_) on_button1_();
}

void TestForm::Button2Click(QObject* sender) {
  ++button2_clicks_;
  last_sender_ = sender;
  if (on_button2_) on_button2_();
}
