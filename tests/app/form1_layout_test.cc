// The main window as it starts: captions, enabled states, the progress bar,
// the tab order, the designed bounds, the session and the closed catalogue
// tables.
#include <QWindow>
#include <string>
#include <vector>

#include "platform/db/session.h"
#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "platform/ui/caption.h"
#include "tests/app/app_test_util.h"

namespace {

using text::A;
using Form1StartTest = app_test::AppTest;

TEST_F(Form1StartTest, CaptionsAreTheLayoutsInCodePage1251) {
  struct Case {
    const char* name;
    std::string caption;
    const char* utf8;
  };
  const Case cases[] = {
      {"window", form_->Caption(), "Обновление"},
      {"Label1", ui::Caption(form_->Label1), "Книга"},
      {"Label2", ui::Caption(form_->Label2), "Label2"},
      {"Button3", ui::Caption(form_->Button3), "Проверить структуру"},
      {"Button1", ui::Caption(form_->Button1), "Обновить данные"},
      {"Button2", ui::Caption(form_->Button2), "Закрыть"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.caption, A(c.utf8));
  }
}

// Only the check and close can be pressed before a check has completed; the
// bar is empty.
TEST_F(Form1StartTest, OnlyCheckAndCloseCanBePressedAndTheBarIsEmpty) {
  EXPECT_FALSE(form_->Button1->isEnabled());
  EXPECT_TRUE(form_->Button2->isEnabled());
  EXPECT_TRUE(form_->Button3->isEnabled());
  EXPECT_EQ(form_->ProgressBar1->minimum(), 0);
  EXPECT_EQ(form_->ProgressBar1->maximum(), 100);
  EXPECT_EQ(form_->ProgressBar1->value(), 0);
}

// The tab order is not the order the controls were made in (Button3 first).
TEST_F(Form1StartTest, TabOrderIsButton1Button2ProgressBar1Button3) {
  QWidget* first = form_->Button1;
  std::vector<std::string> order{first->objectName().toStdString()};
  for (QWidget* w = first->nextInFocusChain(); w != first; w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w->objectName().toStdString());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Button1", "Button2", "ProgressBar1", "Button3"}));
}

TEST_F(Form1StartTest, ShownWithTheDesignedBounds) {
  form_->show();
  ui::Application->ProcessMessages();

  // The offscreen platform's frame is known at once: the outer rectangle is
  // exactly the designed one.
  EXPECT_EQ(form_->frameGeometry(), QRect(258, 157, 498, 129));
  struct Case {
    const QWidget* widget;
    QRect geometry;
  };
  const Case controls[] = {
      {form_->Button3, QRect(348, 4, 127, 25)},
      {form_->Button1, QRect(348, 32, 127, 25)},
      {form_->ProgressBar1, QRect(4, 68, 385, 29)},
      {form_->Button2, QRect(400, 68, 75, 25)},
  };
  for (const Case& c : controls) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->geometry(), c.geometry);
  }
  // Labels size themselves to their text; their place is the designed one.
  EXPECT_EQ(form_->Label1->pos(), QPoint(8, 12));
  EXPECT_EQ(form_->Label2->pos(), QPoint(48, 12));
  EXPECT_EQ(form_->Label2->size(), form_->Label2->sizeHint());
}

// The session is open before the window is shown; the catalogue tables wait
// for the fill.
TEST_F(Form1StartTest, MainSessionIsOpenAndTheCatalogueTablesClosed) {
  EXPECT_FALSE(form_->isVisible());
  EXPECT_TRUE(form_->Main_sess->Active());
  EXPECT_EQ(form_->Main_sess->SessionName(), "Main");
  EXPECT_EQ(db::FindSession("Main"), form_->Main_sess);
  for (const db::TTable* t : {form_->tblBooks, form_->tblCrBooks, form_->tblAuthors}) {
    SCOPED_TRACE(t->TableName());
    EXPECT_FALSE(t->Active());
  }
}

}  // namespace
