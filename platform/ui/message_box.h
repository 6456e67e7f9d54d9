// Message boxes and the error report, and the hook that lets tests observe
// them instead of showing a real modal box.
#pragma once

#include <functional>
#include <string>

namespace ui {

enum class MessageKind {
  kMessage,  // a plain message: no icon, one OK button
  kError,    // the standard error report: the error icon, one OK button
};

// One box as it would be shown.  Texts are code page 1251.
struct MessageEvent {
  MessageKind kind;
  std::string text;
  std::string caption;
};

using MessageBoxHook = std::function<void(const MessageEvent&)>;

// While a hook is set, every box is handed to it instead of being shown, and
// the call that would have shown the box returns as soon as the hook does, as
// if the user had pressed OK.  An empty function removes the hook.  Returns
// the hook that was set before.  The hook must not throw: it runs where an
// error is being reported.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Shows one modal box with an OK button, centred on the screen, and returns
// when it is closed.  The text is shown as written (never as rich text).
// Before a QApplication exists the box goes to stderr instead.
void ShowMessageBox(const MessageEvent& event);

}  // namespace ui
