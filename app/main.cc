// bookdb: the book catalogue's maintenance window.  It reads "bookdb.ini"
// from the current directory and finds the catalogue through the alias
// "BooksDB"; it takes no command-line arguments.

#include "app/form1.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  ui::TApplication application;
  application.Initialize(argc, argv);
  application.CreateForm<TForm1>();
  application.Run();
  return 0;
}
