// bookdb: the book catalogue's maintenance window.  It reads "bookdb.ini"
// from the current directory and finds the catalogue through the alias
// "BooksDB".  Without arguments it opens the window; with a command ("check",
// "fill", "--help" ...) it runs the command without a window or a display.

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/command_line.h"
#include "app/end_signals.h"
#include "app/form1.h"
#include "platform/ui/application.h"
#include "translations/l10n.h"

namespace {

// One line: why the window cannot open (empty: no display is set) and what
// to run instead.
// It is a message of the command line: in the user's language.
void SayNoDisplay(const std::string& why) {
  l10n::Load();
  const QString reason = why.empty() ? QString() : " (" + QString::fromLocal8Bit(why) + ")";
  const QString line =
      l10n::Tr("bookdb",
               "the window needs a display%1; run a command instead (bookdb check, bookdb fill; "
               "see bookdb --help), or start the window under a virtual display: xvfb-run -a "
               "bookdb")
          .arg(reason);
  std::fprintf(stderr, "bookdb: %s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
}

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Whether the window has anywhere to go: a display of the X Window System or
// Wayland, or a platform chosen by hand (QT_QPA_PLATFORM, offscreen say).
bool HasDisplay() {
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

// What Qt says while it starts is held back: a display that is named but
// cannot be reached ends the start with a fatal message (and an abort),
// and then the program says in one line what to do instead, with Qt's first
// complaint as the reason, and exits 1.  A start that succeeds shows what
// was held back.
std::vector<std::string> start_messages;

void OnStartMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  start_messages.push_back(message.toLocal8Bit().toStdString());
  if (type != QtFatalMsg) return;
  SayNoDisplay(start_messages.front());
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return app::RunCommandLine(argc, argv);
  if (!HasDisplay()) {
    SayNoDisplay("");
    return 1;
  }
  QtMessageHandler previous = qInstallMessageHandler(OnStartMessage);
  ui::TApplication application;
  application.Initialize(argc, argv);
  qInstallMessageHandler(previous);
  for (const std::string& m : start_messages) std::fprintf(stderr, "%s\n", m.c_str());
  TForm1* form = application.CreateForm<TForm1>();
  // A signal asking the program to end closes the window as its close box
  // does: what the tables hold back is written, a command in progress runs
  // to its end, and then the program ends, with 128 + the signal's number.
  app::EndSignals end_signals([form] { form->Close(); });
  application.Run();
  return app::ExitStatusAfterSignal(0);
}
