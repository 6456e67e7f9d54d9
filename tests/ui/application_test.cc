// The application object: the main form, Run and its end, ProcessMessages,
// the title and MessageBox.
#include <QEventLoop>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "tests/ui/test_util.h"

namespace {

using ui_test::Later;
using ui_test::RunWithin;
using ApplicationTest = ui_test::FormTest;

TEST_F(ApplicationTest, FirstFormMadeIsTheMainForm) {
  TestForm* second = ui::Application->CreateForm<TestForm>();
  EXPECT_EQ(ui::Application->MainForm(), form_);

  // When the main form is gone, the next form made takes its place.
  delete form_;
  form_ = nullptr;
  EXPECT_EQ(ui::Application->MainForm(), nullptr);
  form_ = ui::Application->CreateForm<TestForm>();
  EXPECT_EQ(ui::Application->MainForm(), form_);
  delete second;
}

TEST_F(ApplicationTest, ClosingTheMainFormEndsRun) {
  bool shown_while_running = false;
  Later(form_, [&] {
    shown_while_running = form_->isVisible();
    form_->Close();
  });
  ASSERT_TRUE(RunWithin());
  EXPECT_TRUE(shown_while_running);
  EXPECT_FALSE(form_->isVisible());
}

// Another form closing leaves the loop running.
TEST_F(ApplicationTest, ClosingAnotherFormDoesNotEndRun) {
  TestForm* other = ui::Application->CreateForm<TestForm>();
  other->show();
  std::vector<std::string> steps;
  Later(form_, [&] {
    other->Close();
    steps.push_back("other closed");
    Later(form_, [&] {
      steps.push_back("loop still running");
      form_->Close();
    });
  });
  ASSERT_TRUE(RunWithin());
  EXPECT_EQ(steps, (std::vector<std::string>{"other closed", "loop still running"}));
  delete other;
}

// Terminate ends the loop and only that: the forms are not closed (a form
// could refuse to close, and the loop must end all the same).
TEST_F(ApplicationTest, TerminateEndsRunWithoutClosingTheForms) {
  Later(form_, [] { ui::Application->Terminate(); });
  ASSERT_TRUE(RunWithin());
  EXPECT_TRUE(form_->isVisible());
}

// Terminate before Run: Run returns at once, without showing the main form.
// A loop started afterwards, as a modal box starts one, still runs.
TEST_F(ApplicationTest, TerminateBeforeRunReturnsAtOnce) {
  ui::Application->Terminate();
  ASSERT_TRUE(RunWithin());
  EXPECT_FALSE(form_->isVisible());

  QEventLoop loop;
  bool ran_in_loop = false;
  QTimer::singleShot(0, &loop, [&] {
    ran_in_loop = true;
    loop.quit();
  });
  loop.exec();
  EXPECT_TRUE(ran_in_loop);
}

// A handler that calls ProcessMessages lets what is queued run before it goes on.
TEST_F(ApplicationTest, ProcessMessagesRunsQueuedEventsInsideAHandler) {
  struct Case {
    const char* name;
    std::function<void(TestForm*, bool* ran)> queue;
  };
  const Case cases[] = {
      {"zero timer",
       [](TestForm* form, bool* ran) { QTimer::singleShot(0, form, [ran] { *ran = true; }); }},
      {"posted click",
       [](TestForm* form, bool* ran) {
         form->ui_.Button2->setEnabled(true);
         form->on_button2_ = [ran] { *ran = true; };
         ui_test::PostClick(form->ui_.Button2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    bool ran_before_handler_ended = false;
    form_->on_button1_ = [&] {
      c.queue(form_, &ran);
      ui::Application->ProcessMessages();
      ran_before_handler_ended = ran;
    };
    form_->ui_.Button1->click();
    EXPECT_TRUE(ran_before_handler_ended);
  }
}

TEST_F(ApplicationTest, MessageBoxIsCaptionedWithTheTitle) {
  struct Case {
    const char* name;
    std::string title;    // set before the box; empty: none of its own
    std::string caption;  // the box's
  };
  const Case cases[] = {
      {"executable's name", "", "ui_tests"},
      {"own title", text::A("Книжный каталог"), text::A("Книжный каталог")},
  };
  const std::string message = text::A("Структура таблицы BOOKS обновлена.\n<Готово>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    ui::Application->SetTitle(c.title);
    EXPECT_EQ(ui::Application->Title(), c.caption);
    ui::Application->MessageBox(message);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kMessage);
    EXPECT_EQ(boxes_[0].text, message);
    EXPECT_EQ(boxes_[0].caption, c.caption);
  }
}

}  // namespace
