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

namespace app_test {

// The main window, with every status text it is given recorded and handed
// to `on_status_` (after the window has shown it).
class RecordingForm1 : public TForm1 {
 public:
  void SetStatus(const std::string& text) override;

  std::vector<std::string> statuses_;                  // code page 1251
  std::function<void(const std::string&)> on_status_;  // may be empty
};

// One table of a description file.  Texts are code page 1251.
struct DescribedField {
  std::string name, type, size;
  bool key = false;
};
struct DescribedTable {
  std::string name, caption;
  std::vector<DescribedField> fields;
  std::vector<std::string> indexes;  // NAME=Field;Field
};
// The description file's text, with each table's field block in its columns.
std::string Description(const std::vector<DescribedTable>& tables);
// The description the demo catalogue is made with, table by table.
std::vector<DescribedTable> DemoDescription();

// Posts a left-button press and release at the button's centre, so that the
// click reaches the button through the event loop as the user's would.
void PostClick(QAbstractButton* button);
// Queues `f` to run when the loop next handles events, bound to `context`.
void Later(QObject* context, std::function<void()> f);
// Application->Run(), ended by Terminate if it still runs after `limit`.
// Returns false when the limit ended it.
bool RunWithin(std::chrono::milliseconds limit = std::chrono::seconds(20));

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

// A table read back through the engine (not through the window's layer).
struct TableContents {
  std::vector<pdx::FieldDef> fields;
  std::vector<pdx::Record> rows;  // in the table's own order
  std::vector<std::string> index_names;
  // The field's position; fails the test and gives -1 when there is none.
  int Field(const std::string& name) const;
  // A column's values as text (alpha fields; NULL as "").
  std::vector<std::string> Texts(const std::string& field) const;
};
TableContents ReadTable(const std::string& dir, const std::string& table);

}  // namespace app_test
