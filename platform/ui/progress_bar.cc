#include "platform/ui/progress_bar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

namespace ui {

void TProgressBar::paintEvent(QPaintEvent* event) {
  if (minimum() != 0 || maximum() != 0) {
    QProgressBar::paintEvent(event);
    return;
  }
  // Drawn as a range of one with nothing done: the style then neither
  // fills the groove nor starts its busy animation.
  QStylePainter painter(this);
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  option.minimum = 0;
  option.maximum = 1;
  option.progress = 0;
  painter.drawControl(QStyle::CE_ProgressBar, option);
}

}  // namespace ui
