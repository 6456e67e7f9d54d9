// Texts on widgets in code page 1251, so that the code above this layer
// never handles a QString.
#pragma once

#include <QString>
#include <string>

class QAbstractButton;
class QLabel;

namespace ui {

// Conversions at the boundary of the layer.  A character code page 1251
// cannot hold becomes '?'.
QString ToQString(const std::string& cp1251);
std::string FromQString(const QString& s);

// A label's caption is plain text: "<b>" in it is shown as written.
void SetCaption(QLabel* label, const std::string& caption);
std::string Caption(const QLabel* label);

void SetCaption(QAbstractButton* button, const std::string& caption);
std::string Caption(const QAbstractButton* button);

}  // namespace ui
