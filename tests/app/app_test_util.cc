/*
 * Sets up and clears away what each test runs in. SetUp changes process-wide state (current
 * directory, PDX_CONFIG, message box hook) before it creates the form, and TearDown undoes it
 * after deleting the form. The other helpers work on paths under dir_, so they need a SetUp that
 * succeeded.
 */
#include "tests/app/app_test_util.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ui/application.h"
#include "platform/ui/caption.h"

namespace app_test {

void RecordingForm1::SetStatus(const std::string& text) {
  TForm1::SetStatus(text);
  statuses_.push_back(text);
  // Runs last, so a callback that clicks buttons finds this text already recorded.
  if (on_status_) on_status_(text);
}

void AppTest::SetUp() {
  ASSERT_EQ(ui::Application->MainForm(), nullptr) << "a test left its main form behind";
  std::string pattern = testing::TempDir() + "bookdb_app_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // mkdtemp has replaced the X's in place; dir_ stays empty if it failed, and TearDown then
  // removes nothing.
  dir_ = pattern;
  previous_cwd_ = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  setenv("PDX_CONFIG", (dir_ + "/pdx.conf").c_str(), /*overwrite=*/1);
  previous_hook_ =
      ui::SetMessageBoxHook([this](const ui::MessageEvent& e) { boxes_.push_back(e); });
  form_ = ui::Application->CreateForm<RecordingForm1>();
}

void AppTest::TearDown() {
  delete form_;  // with it go its tables, and the calls still queued for it
  ui::Application->ProcessMessages();
  // The hook captures this fixture, so it must not outlive it.
  ui::SetMessageBoxHook(std::move(previous_hook_));
  unsetenv("PDX_CONFIG");
  // googletest calls TearDown even after a failed ASSERT in SetUp, hence the checks for empty
  // paths.
  if (!previous_cwd_.empty()) {
    EXPECT_EQ(chdir(previous_cwd_.c_str()), 0);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void AppTest::MakeDemoCatalogue() {
  const std::string command = std::string(CATGEN_PATH) + " '" + dir_ + "' --demo";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void AppTest::WriteFile(const std::string& name, const std::string& text) {
  std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << name;
}

bool AppTest::Exists(const std::string& name) const {
  return std::filesystem::exists(dir_ + "/" + name);
}

std::vector<std::string> AppTest::EntriesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    // Searching back from position 0 can match only at the start; an empty prefix matches every
    // name. The order of the result is unspecified.
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

std::string AppTest::Status() const {
  return ui::Caption(form_->Label2);
}

}  // namespace app_test
