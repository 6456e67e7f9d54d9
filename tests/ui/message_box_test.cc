// The real boxes, with no hook set.  The test answers each box itself, by
// pressing its OK button from a timer as soon as the box is up; a box that
// never comes up leaves nothing to wait for.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <string>

#include "platform/text/cp1251.h"
#include "platform/text/exception.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

namespace {

struct SeenBox {
  int count = 0;  // boxes answered
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::StandardButtons buttons;
  bool modal = false;
  QPoint offset_from_screen_centre;
};

// Runs `show` and answers every message box it puts up.
SeenBox ShowAndAnswer(const std::function<void()>& show) {
  SeenBox seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&seen] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr || !box->isVisible()) continue;
      ++seen.count;
      seen.title = box->windowTitle();
      seen.text = box->text();
      seen.icon = box->icon();
      seen.format = box->textFormat();
      seen.buttons = box->standardButtons();
      seen.modal = QApplication::activeModalWidget() == box;
      seen.offset_from_screen_centre =
          box->frameGeometry().center() - box->screen()->availableGeometry().center();
      box->button(QMessageBox::Ok)->click();
    }
  });
  poll.start();
  show();
  return seen;
}

class RealMessageBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_hook_ = ui::SetMessageBoxHook({});
    ui::Application->SetTitle(text::A("Книжный каталог"));
  }
  void TearDown() override {
    ui::Application->SetTitle("");
    ui::SetMessageBoxHook(std::move(previous_hook_));
  }

 private:
  ui::MessageBoxHook previous_hook_;
};

TEST_F(RealMessageBoxTest, PlainBoxAndErrorReport) {
  const std::string message = text::A("Поле <Автор> & \"Название\": 100%");
  struct Case {
    const char* name;
    std::function<void()> show;
    QMessageBox::Icon icon;
  };
  const Case cases[] = {
      {"message", [&] { ui::Application->MessageBox(message); }, QMessageBox::NoIcon},
      {"error report", [&] { ui::Application->ShowException(text::Exception(message)); },
       QMessageBox::Critical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SeenBox seen = ShowAndAnswer(c.show);
    ASSERT_EQ(seen.count, 1);
    EXPECT_EQ(seen.title, QString::fromUtf8("Книжный каталог"));
    EXPECT_EQ(seen.text, QString::fromUtf8("Поле <Автор> & \"Название\": 100%"));
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    EXPECT_TRUE(seen.modal);
    EXPECT_LE(seen.offset_from_screen_centre.manhattanLength(), 4)
        << seen.offset_from_screen_centre.x() << "," << seen.offset_from_screen_centre.y();
  }
}

// While a hook is set, no box comes up.
TEST_F(RealMessageBoxTest, NoBoxWhileHooked) {
  int hooked = 0;
  ui::SetMessageBoxHook([&hooked](const ui::MessageEvent&) { ++hooked; });
  const SeenBox seen = ShowAndAnswer([] { ui::Application->MessageBox("x"); });
  ui::SetMessageBoxHook({});
  EXPECT_EQ(hooked, 1);
  EXPECT_EQ(seen.count, 0);
}

}  // namespace
