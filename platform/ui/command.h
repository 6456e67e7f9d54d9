// Running a command of the window: an exception that leaves it is shown as
// the standard error report and the message loop goes on.  Qt is not written
// to be unwound through, so every handler the window calls runs this way.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <functional>

namespace ui {

// Runs `command`.  A std::exception leaving it goes to
// Application->ShowException; any other exception is reported as
// kUnknownError.  Nothing is rethrown.
void RunCommand(const std::function<void()>& command);

// Connects the button's clicked() to `handler` of `form`, run as a command,
// with the button as the sender.  The connection ends with the form or the
// button.
template <class T>
QMetaObject::Connection Connect(QAbstractButton* button, T* form,
                                void (T::*handler)(QObject* sender)) {
  return QObject::connect(button, &QAbstractButton::clicked, form, [button, form, handler] {
    RunCommand([&] { (form->*handler)(button); });
  });
}

}  // namespace ui
