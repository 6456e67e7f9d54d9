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
#include <vector>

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

// A long text is cut to a few lines in the box, where it is marked with
// "…"; the whole text goes to stderr.  A text within the limits is shown
// whole and not written out.
TEST(BoxTextTest, LongTextsAreCutAndMarked) {
  const std::string ellipsis = "\x85";  // "…" in code page 1251
  std::string lines;
  for (int k = 1; k <= 40; ++k) lines += "line " + std::to_string(k) + "\n";
  std::string ten_lines;
  for (int k = 1; k <= 10; ++k) ten_lines += "line " + std::to_string(k) + "\n";
  std::string wide = "yyyy\n";  // 6 lines, 1805 characters
  for (int k = 0; k < 6; ++k) wide += std::string(299, 'z') + "\n";
  struct Case {
    const char* name;
    std::string text, shown;
  };
  const Case cases[] = {
      {"short", "table is busy", "table is busy"},
      {"ten lines", ten_lines.substr(0, ten_lines.size() - 1),
       ten_lines.substr(0, ten_lines.size() - 1)},
      {"forty lines", lines, ten_lines.substr(0, ten_lines.size() - 1) + ellipsis},
      {"one line of 10 MB", std::string(10u << 20, 'x'),
       std::string(ui::kMaxBoxLineChars, 'x') + ellipsis},
      {"long lines, each within the line limit", wide, wide.substr(0, ui::kMaxBoxChars) + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ui::BoxText(c.text) == c.shown) << ui::BoxText(c.text).substr(0, 400);
    std::vector<ui::MessageEvent> boxes;
    ui::MessageBoxHook previous =
        ui::SetMessageBoxHook([&](const ui::MessageEvent& e) { boxes.push_back(e); });
    testing::internal::CaptureStderr();
    ui::Application->ShowException(text::Exception(c.text));
    const std::string err = testing::internal::GetCapturedStderr();
    ui::SetMessageBoxHook(std::move(previous));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text == c.shown);
    EXPECT_TRUE(err == (c.shown == c.text ? "" : c.text + "\n")) << err.substr(0, 400);
  }
}

}  // namespace
