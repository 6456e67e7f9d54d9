/*
 * Converts between code page 1251 and QString, with UTF-8 as the step between, and sets and reads
 * the captions of labels and buttons through that pair of conversions.
 */
#include "platform/ui/caption.h"

#include <QAbstractButton>
#include <QLabel>

#include "platform/text/cp1251.h"

namespace ui {

QString ToQString(const std::string& cp1251) {
  return QString::fromStdString(text::Cp1251ToUtf8(cp1251));
}

std::string FromQString(const QString& s) {
  return text::Utf8ToCp1251(s.toStdString());
}

void SetCaption(QLabel* label, const std::string& caption) {
  // Left at its default, the label would guess from the content whether it is rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(ToQString(caption));
}

std::string Caption(const QLabel* label) {
  return FromQString(label->text());
}

void SetCaption(QAbstractButton* button, const std::string& caption) {
  button->setText(ToQString(caption));
}

std::string Caption(const QAbstractButton* button) {
  return FromQString(button->text());
}

}  // namespace ui
