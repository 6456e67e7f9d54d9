// bookdb: the book catalogue's maintenance window.  It reads "bookdb.ini"
// from the current directory and finds the catalogue through the alias
// "BooksDB".  Without arguments it opens the window; with a command ("check",
// "fill", "--help" ...) it runs the command without a window or a display.

#include "app/command_line.h"
#include "app/form1.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  if (argc > 1) return app::RunCommandLine(argc, argv);
  ui::TApplication application;
  application.Initialize(argc, argv);
  application.CreateForm<TForm1>();
  application.Run();
  return 0;
}
