// The test form as its layout gives it: captions, enabled states, tab order
// and geometry; and the bounds a form is first shown with.
#include <QWindow>
#include <string>
#include <vector>

#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "platform/ui/caption.h"
#include "tests/ui/test_util.h"

namespace {

using FormLayoutTest = ui_test::FormTest;

// The .ui is UTF-8; captions come out in code page 1251.
TEST_F(FormLayoutTest, CaptionsAreTheLayoutsInCodePage1251) {
  struct Case {
    const char* name;
    std::string caption;
    const char* utf8;
  };
  const Case cases[] = {
      {"form", form_->Caption(), "Структура каталога"},
      {"Label1", ui::Caption(form_->ui_.Label1), "Каталог книг: «ёлка» №1"},
      {"Button1", ui::Caption(form_->ui_.Button1), "Проверить"},
      {"Button2", ui::Caption(form_->ui_.Button2), "Заполнить"},
      {"CheckBox1", ui::Caption(form_->ui_.CheckBox1), "Только проверка"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.caption, text::A(c.utf8));
  }
}

TEST_F(FormLayoutTest, EnabledStatesAreTheLayouts) {
  struct Case {
    const QWidget* widget;
    bool enabled;
  };
  const Case cases[] = {
      {form_->ui_.Label1, true},
      {form_->ui_.Button1, true},
      {form_->ui_.Button2, false},
      {form_->ui_.CheckBox1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->isEnabled(), c.enabled);
  }
}

// Tab goes round the layout's tab stops in its order, which is not the order
// the widgets were made in (that would go Button2, CheckBox1, Button1).  A
// tab order is a cycle, so a layout needs three tab stops to show one.
TEST_F(FormLayoutTest, TabOrderIsTheLayouts) {
  QWidget* first = form_->ui_.Button2;
  std::vector<std::string> order{first->objectName().toStdString()};
  for (QWidget* w = first->nextInFocusChain(); w != first; w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w->objectName().toStdString());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Button2", "Button1", "CheckBox1"}));
}

TEST_F(FormLayoutTest, ShownWithTheDesignedOuterBounds) {
  form_->show();
  ui::Application->ProcessMessages();

  EXPECT_EQ(form_->frameGeometry(), QRect(258, 157, 498, 129));
  const QMargins frame = form_->windowHandle()->frameMargins();
  EXPECT_EQ(form_->geometry(), form_->frameGeometry().marginsRemoved(frame));

  struct Case {
    const QWidget* widget;
    QRect geometry;
  };
  const Case children[] = {
      {form_->ui_.Label1, QRect(8, 8, 473, 16)},
      {form_->ui_.Button1, QRect(8, 56, 145, 25)},
      {form_->ui_.Button2, QRect(168, 56, 145, 25)},
      {form_->ui_.CheckBox1, QRect(328, 60, 161, 17)},
  };
  for (const Case& c : children) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->geometry(), c.geometry);
  }
}

// The designed bounds apply once: a form moved and shown again stays where
// it was put, and its client area does not lose the frame a second time.
TEST_F(FormLayoutTest, ShownAgainKeepsItsBounds) {
  form_->show();
  ui::Application->ProcessMessages();
  form_->move(300, 200);
  ui::Application->ProcessMessages();
  const QRect moved = form_->frameGeometry();
  ASSERT_NE(moved.topLeft(), QPoint(258, 157));

  form_->hide();
  form_->show();
  ui::Application->ProcessMessages();
  EXPECT_EQ(form_->frameGeometry(), moved);
}

}  // namespace
