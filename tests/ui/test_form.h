// A small form built from test_form.ui (a label, two buttons and a check box),
// wired as a program's form is; its handlers do what the test puts in
// on_button1_ / on_button2_.
#pragma once

#include <QObject>
#include <functional>

#include "platform/ui/form.h"
#include "ui_test_form.h"

class TestForm : public ui::TForm {
 public:
  TestForm();

  void Button1Click(QObject* sender);
  void Button2Click(QObject* sender);

  Ui::TestForm ui_;
  std::function<void()> on_button1_;
  std::function<void()> on_button2_;
  int button1_clicks_ = 0;  // counted before the handler's own work runs
  int button2_clicks_ = 0;
  QObject* last_sender_ = nullptr;
};
