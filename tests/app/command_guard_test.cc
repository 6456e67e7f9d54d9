// While a command runs it lets window messages through, so the user's
// clicks arrive in the middle of it.  The command buttons are held off for
// the command's length: no click, direct or queued, starts a second command
// inside the first, and none is left over to start one afterwards.
#include <string>
#include <vector>

#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "tests/app/app_test_util.h"

namespace {

using app_test::AppTest;
using app_test::PostClick;
using text::A;

struct Enabled {
  bool button1, button3;
  bool operator==(const Enabled&) const = default;
};

// Check first: it enables the fill that the second case runs.
TEST_F(AppTest, CommandButtonsAreHeldOffWhileACommandRuns) {
  MakeDemoCatalogue();
  form_->show();
  struct Case {
    const char* name;
    QAbstractButton* button;
    size_t statuses;  // the command's own status texts, once
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"check", form_->Button3, 3, {}},
      {"fill",
       form_->Button1,
       10,
       {A("Вроде бы все. Нобходимо проверить книги содержащие от 1 до 3 авторов.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    form_->statuses_.clear();
    std::vector<Enabled> seen;
    form_->on_status_ = [&](const std::string&) {
      seen.push_back({form_->Button1->isEnabled(), form_->Button3->isEnabled()});
      if (seen.size() > 1) return;
      // Clicks now, queued clicks for the next ProcessMessages, and the
      // handlers called as a click would call them.
      form_->Button1->click();
      form_->Button3->click();
      PostClick(form_->Button1);
      PostClick(form_->Button3);
      form_->Button1Click(form_->Button1);
      form_->Button3Click(form_->Button3);
    };
    c.button->click();
    form_->on_status_ = nullptr;
    ui::Application->ProcessMessages();  // anything deferred would start now

    EXPECT_EQ(form_->statuses_.size(), c.statuses);
    EXPECT_EQ(seen, std::vector<Enabled>(c.statuses, Enabled{false, false}));
    std::vector<std::string> texts;
    for (const ui::MessageEvent& e : boxes_) texts.push_back(e.text);
    EXPECT_EQ(texts, c.boxes);
    EXPECT_TRUE(form_->Button1->isEnabled());
    EXPECT_TRUE(form_->Button3->isEnabled());
  }
}

// Held off during a check that ends in an error, the fill comes back as it
// was before it: still disabled when no check has completed.
TEST_F(AppTest, FailedCheckGivesTheButtonsBackAsTheyWere) {
  WriteFile("bookdb.ini", app_test::Description(app_test::DemoDescription()));  // no pdx.conf
  ClickCheck();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_FALSE(form_->Button1->isEnabled());
  EXPECT_TRUE(form_->Button3->isEnabled());
  // ... and the check can run again.
  MakeDemoCatalogue();
  ClickCheck();
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(Status(), "Ok.");
  EXPECT_TRUE(form_->Button1->isEnabled());
}

}  // namespace
