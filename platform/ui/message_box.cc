#include "platform/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <cstdio>

#include "platform/ui/caption.h"

namespace ui {
namespace {

// QMessageBox settles its size only while it is being shown, after QDialog
// has centred it by the size it had before; on X11 that leaves it visibly off
// centre.  It is centred again here, with its final size, before it is mapped.
class CentredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    QRect frame = frameGeometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
  }
};

MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
  MessageBoxHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

void ShowMessageBox(const MessageEvent& event) {
  if (Hook()) {
    Hook()(event);
    return;
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::fprintf(stderr, "%s\n", ToQString(event.text).toLocal8Bit().constData());
    return;
  }
  // No parent: the box is application-modal, on the screen of the mouse.
  CentredMessageBox box(
      event.kind == MessageKind::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
      ToQString(event.caption), ToQString(event.text), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace ui
