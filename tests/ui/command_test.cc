// Commands: an exception that leaves a handler becomes the standard error
// report, with exactly its message, and the message loop goes on.
#include <QCoreApplication>
#include <QEvent>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/text/cp1251.h"
#include "platform/text/exception.h"
#include "platform/ui/application.h"
#include "platform/ui/command.h"
#include "tests/ui/test_util.h"

namespace {

using ui_test::Later;
using ui_test::PostClick;
using ErrorReportTest = ui_test::FormTest;

// Quotes, markup, a percent sign and a placeholder: none of it may be
// interpreted, and no full stop may be added.
const std::string kMessage = text::A("Таблица BOOKS.DB: поле \"Автор\" <не найдено>, 100% %s");

TEST_F(ErrorReportTest, HandlerErrorIsReportedWithExactlyItsMessage) {
  struct Case {
    const char* name;
    std::function<void()> command;
    std::string report;
  };
  const Case cases[] = {
      {"platform error", [] { throw text::Exception(kMessage); }, kMessage},
      {"derived platform error",
       [] { throw text::EConvertError(text::A("'12а' is not a valid integer value")); },
       text::A("'12а' is not a valid integer value")},
      {"other std::exception", [] { throw std::runtime_error("disk full"); }, "disk full"},
      {"not a std::exception", [] { throw 42; }, ui::kUnknownError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    form_->on_button1_ = c.command;
    EXPECT_NO_THROW(form_->ui_.Button1->click());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
    EXPECT_EQ(boxes_[0].text, c.report);
    EXPECT_EQ(boxes_[0].caption, ui::Application->Title());
  }
}

// Two clicks through the running loop: the first one's handler fails, the
// second one's runs, then the form is closed.
TEST_F(ErrorReportTest, LoopGoesOnAfterTheReport) {
  form_->on_button1_ = [this] {
    if (form_->button1_clicks_ == 1) throw text::Exception(kMessage);
  };
  Later(form_, [this] {
    PostClick(form_->ui_.Button1);
    PostClick(form_->ui_.Button1);
    Later(form_, [this] { form_->Close(); });
  });
  ASSERT_TRUE(ui_test::RunWithin());

  EXPECT_EQ(form_->button1_clicks_, 2);
  EXPECT_EQ(form_->last_sender_, form_->ui_.Button1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_EQ(boxes_[0].text, kMessage);
}

// An object whose event handler throws, outside any command.
class Thrower : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw text::Exception(kMessage);
    return QObject::event(e);
  }
};

// The loop itself reports what a handler not run as a command lets out.
TEST_F(ErrorReportTest, LoopReportsWhatEscapesAHandler) {
  Thrower thrower;
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  EXPECT_NO_THROW(ui::Application->ProcessMessages());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_EQ(boxes_[0].text, kMessage);
}

}  // namespace
