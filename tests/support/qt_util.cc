/*
 * Feeds the event loop from a test: PostClick and Later only queue their work, and RunWithin runs
 * the loop that delivers it.
 */
#include "tests/support/qt_util.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>

#include "platform/ui/application.h"

namespace bookdb::test {

void PostClick(QAbstractButton* button) {
  const QPointF local = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(local);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // A mouse event carries the buttons still down after it, so the release reports none.
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    // The event must be on the heap, because the queue takes ownership and deletes it.
    QCoreApplication::postEvent(
        button, new QMouseEvent(type, local, global, Qt::LeftButton, held, Qt::NoModifier));
  }
}

void Later(QObject* context, std::function<void()> f) {
  QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

bool RunWithin(std::chrono::milliseconds limit) {
  bool expired = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&expired] {
    expired = true;
    ui::Application->Terminate();
  });
  watchdog.start(limit);
  ui::Application->Run();
  return !expired;
}

}  // namespace bookdb::test
