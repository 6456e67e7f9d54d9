/*
 * Ties a Qt widget to the application: the first show applies the designed bounds, an accepted
 * close of the main form ends the run, and destruction takes the form off the application's list.
 */
#include "platform/ui/form.h"

#include <QCloseEvent>
#include <QWindow>

#include "platform/ui/application.h"
#include "platform/ui/caption.h"

namespace ui {

TForm::TForm(QWidget* parent) : QWidget(parent) {}

TForm::~TForm() {
  // The application's destructor deletes its last form until the list is empty, so it relies on
  // this removal.
  if (Application != nullptr) Application->RemoveForm(this);
}

std::string TForm::Caption() const {
  return FromQString(windowTitle());
}

void TForm::SetCaption(const std::string& caption) {
  setWindowTitle(ToQString(caption));
}

void TForm::Close() {
  close();
}

void TForm::setVisible(bool visible) {
  // A form embedded in a parent keeps its bounds, and placed_ stops a later show from taking the
  // frame off the size again.
  if (visible && !placed_ && isWindow()) {
    placed_ = true;
    PlaceAsDesigned();
  }
  QWidget::setVisible(visible);
}

void TForm::PlaceAsDesigned() {
  // The platform window is made first, so that its frame is known wherever
  // the platform knows it before the window is mapped.
  create();
  QWindow* window = windowHandle();
  const QMargins frame = window->frameMargins();
  resize(width() - frame.left() - frame.right(), height() - frame.top() - frame.bottom());
  const QVariant left = property("Left");
  const QVariant top = property("Top");
  if (left.isValid() && top.isValid()) window->setFramePosition(QPoint(left.toInt(), top.toInt()));
}

void TForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && Application != nullptr && Application->MainForm() == this) {
    Application->Terminate();
  }
}

}  // namespace ui
