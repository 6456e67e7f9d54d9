// What the main window's tests share: a fixture that gives every test its own
// catalogue directory (the current directory, with PDX_CONFIG pointing into
// it) and a fresh main window that records its status texts and every
// message box; description files written in their columns; and reading a
// table back through the engine.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QObject>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "platform/engine/field.h"
#include "platform/ui/message_box.h"
#include "tests/support/catalogue_util.h"
#include "tests/support/qt_util.h"

namespace app_test {

// The main window, with every status text it is given recorded and handed
// to `on_status_` (after the window has shown it).
class RecordingForm1 : public TForm1 {
 public:
  void SetStatus(const std::string& text) override;

  std::vector<std::string> statuses_;                  // code page 1251
  std::function<void(const std::string&)> on_status_;  // may be empty
};

// Descriptions and tables read back (tests/support/catalogue_util.h).
using namespace bookdb::test;

// A click through the event loop, a call queued for it, a Run that cannot
// hang (tests/support/qt_util.h).
using bookdb::test::Later;
using bookdb::test::PostClick;
inline bool RunWithin(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return bookdb::test::RunWithin(limit);
}

class AppTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:  // also for the cases of parameterised tests
  // The demo catalogue (catgen --demo) in the test's directory: bookdb.ini,
  // pdx.conf naming the directory "BooksDB", and the three tables.
  void MakeDemoCatalogue();
  // Writes `text` to the file `name` of the test's directory.
  void WriteFile(const std::string& name, const std::string& text);
  bool Exists(const std::string& name) const;
  // Names of the test directory's entries that start with `prefix`.
  std::vector<std::string> EntriesStartingWith(const std::string& prefix) const;

  void ClickCheck() { form_->Button3->click(); }
  void ClickFill() { form_->Button1->click(); }
  std::string Status() const;  // Label2, code page 1251

  std::string dir_;                      // the catalogue directory, also the current one
  RecordingForm1* form_ = nullptr;       // the main form; deleted after the test
  std::vector<ui::MessageEvent> boxes_;  // every box, in order

 private:
  std::string previous_cwd_;
  ui::MessageBoxHook previous_hook_;
};

}  // namespace app_test
