// Captions in code page 1251 on labels, buttons and the form's title.
#include <QLabel>
#include <QPushButton>
#include <string>

#include "platform/text/cp1251.h"
#include "platform/ui/caption.h"
#include "tests/ui/test_util.h"

namespace {

using CaptionTest = ui_test::FormTest;

struct Text {
  const char* name;
  const char* utf8;
};
const Text kTexts[] = {
    {"empty", ""},
    {"ascii", "BOOKS.DB"},
    {"russian", "Проверка структуры"},
    {"yo, quotes and number sign", "Ёё «ёлка» №5"},
    {"markup and ampersand shown as written", "<b>Автор</b> & Ко"},
};

// Each widget is shown the Unicode text of the 1251 caption (compared with the
// literal, not with our own conversion back) and gives the caption back.
TEST_F(CaptionTest, SetAndReadBack) {
  QLabel* label = form_->ui_.Label1;
  QPushButton* button = form_->ui_.Button1;
  for (const Text& t : kTexts) {
    SCOPED_TRACE(t.name);
    const std::string caption = text::A(t.utf8);
    const QString shown = QString::fromUtf8(t.utf8);

    ui::SetCaption(label, caption);
    EXPECT_EQ(label->text(), shown);
    EXPECT_EQ(ui::Caption(label), caption);

    ui::SetCaption(button, caption);
    EXPECT_EQ(button->text(), shown);
    EXPECT_EQ(ui::Caption(button), caption);

    form_->SetCaption(caption);
    EXPECT_EQ(form_->windowTitle(), shown);
    EXPECT_EQ(form_->Caption(), caption);
  }
}

// A label shows its caption as written: markup in a caption is not obeyed.
TEST_F(CaptionTest, LabelCaptionIsPlainText) {
  ui::SetCaption(form_->ui_.Label1, text::A("<b>Автор</b>"));
  EXPECT_EQ(form_->ui_.Label1->textFormat(), Qt::PlainText);
}

}  // namespace
