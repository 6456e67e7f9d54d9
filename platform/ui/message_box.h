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

// A box shows at most kMaxBoxLines lines, of at most kMaxBoxLineChars
// characters each and kMaxBoxChars in all: laying out a longer text (an
// error quoting a 10 MB line) would freeze the window.
inline constexpr int kMaxBoxLines = 10;
inline constexpr size_t kMaxBoxLineChars = 300;
inline constexpr size_t kMaxBoxChars = 1500;

// The text as a box shows it: `text` itself when it is within the limits
// above, else its beginning up to the first limit reached followed by "…".
std::string BoxText(const std::string& text);

// Shows one modal box with an OK button, centred on the screen, and returns
// when it is closed.  The text is shown as written (never as rich text), cut
// by BoxText; a text that is cut goes to stderr whole.  The hook is given
// the text as the box shows it.  Before a QApplication exists the box goes
// to stderr instead.
void ShowMessageBox(const MessageEvent& event);

}  // namespace ui
