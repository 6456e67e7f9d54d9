// bookdb: the book catalogue's maintenance window.  It reads "bookdb.ini"
// from the current directory and finds the catalogue through the alias
// "BooksDB".  Without arguments it opens the window; with a command ("check",
// "fill", "--help" ...) it runs the command without a window or a display.

#include "app/command_line.h"
#include "app/end_signals.h"
#include "app/form1.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  if (argc > 1) return app::RunCommandLine(argc, argv);
  ui::TApplication application;
  application.Initialize(argc, argv);
  TForm1* form = application.CreateForm<TForm1>();
  // A signal asking the program to end closes the window as its close box
  // does: what the tables hold back is written, a command in progress runs
  // to its end, and then the program ends.
  app::EndSignals end_signals([form] { form->Close(); });
  application.Run();
  return 0;
}
