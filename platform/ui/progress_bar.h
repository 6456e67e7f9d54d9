// TProgressBar: a progress bar whose range may be empty.  Qt draws a bar
// whose minimum and maximum are both 0 as a "busy" bar (full, striped and
// moving); the progress bars this layer stands in for draw it empty, as a
// bar with nothing done.  The range itself is kept as set: minimum() and
// maximum() still read 0.
#pragma once

#include <QProgressBar>

namespace ui {

class TProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit TProgressBar(QWidget* parent = nullptr) : QProgressBar(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
