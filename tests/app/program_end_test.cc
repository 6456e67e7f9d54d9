// The program's end: Button2 and the window's close box end Run; closing
// during a command lets the command finish first.
#include <QWindow>
#include <csignal>
#include <functional>
#include <string>

#include "app/end_signals.h"
#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "tests/app/app_test_util.h"

namespace {

using app_test::AppTest;
using app_test::Later;
using app_test::RunWithin;

TEST_F(AppTest, Button2AndTheCloseBoxEndRun) {
  struct Case {
    const char* name;
    std::function<void(TForm1*)> close;
  };
  const Case cases[] = {
      {"Button2", [](TForm1* f) { f->Button2->click(); }},
      {"close box", [](TForm1* f) { f->windowHandle()->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool shown_while_running = false;
    Later(form_, [&] {
      shown_while_running = form_->isVisible();
      c.close(form_);
    });
    ASSERT_TRUE(RunWithin()) << "Run did not return";
    EXPECT_TRUE(shown_while_running);
    EXPECT_FALSE(form_->isVisible());
  }
  EXPECT_TRUE(boxes_.empty());
}

// Button2 stays live during a check; pressing it there ends the program once
// the check has run to its end.
TEST_F(AppTest, CloseDuringACheckEndsRunAfterTheCheck) {
  MakeDemoCatalogue();
  form_->on_status_ = [this](const std::string&) {
    if (form_->statuses_.size() == 1) form_->Button2->click();
  };
  Later(form_, [this] { ClickCheck(); });
  ASSERT_TRUE(RunWithin()) << "Run did not return";
  EXPECT_EQ(form_->statuses_.size(), 3u);
  EXPECT_EQ(Status(), "Ok.");
  EXPECT_TRUE(form_->Button1->isEnabled());
  EXPECT_FALSE(form_->isVisible());
  EXPECT_TRUE(boxes_.empty());
}

// SIGTERM, SIGINT and SIGHUP ask the program to end: the window closes as
// by its close box (writing what the tables hold back), and Run returns.
TEST_F(AppTest, ASignalToEndClosesTheWindow) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    app::EndSignals end_signals([this] { form_->Close(); });
    Later(form_, [sig] { raise(sig); });
    ASSERT_TRUE(RunWithin()) << "Run did not return";
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(app::EndRequested());
  }
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
