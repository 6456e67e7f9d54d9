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

std::string BoxText(const std::string& text) {
  size_t end = 0;
  int lines = 1;
  size_t line_start = 0;
  for (; end < text.size(); ++end) {
    if (end >= kMaxBoxChars || end - line_start >= kMaxBoxLineChars) break;
    if (text[end] == '\n') {
      if (++lines > kMaxBoxLines) break;
      line_start = end + 1;
    }
  }
  if (end == text.size()) return text;
  // Where the text is cut, "…" (0x85 in code page 1251) says so.
  return text.substr(0, end) + "\x85";
}

void ShowMessageBox(const MessageEvent& event) {
  const std::string shown = BoxText(event.text);
  const bool cut = shown != event.text;
  if (cut) {
    // The box shows the beginning; the whole text is kept on stderr.
    std::fprintf(stderr, "%s\n", ToQString(event.text).toLocal8Bit().constData());
  }
  if (Hook()) {
    Hook()(MessageEvent{event.kind, shown, event.caption});
    return;
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    if (!cut) std::fprintf(stderr, "%s\n", ToQString(event.text).toLocal8Bit().constData());
    return;
  }
  // No parent: the box is application-modal, on the screen of the mouse.
  CentredMessageBox box(
      event.kind == MessageKind::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
      ToQString(event.caption), ToQString(shown), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace ui
