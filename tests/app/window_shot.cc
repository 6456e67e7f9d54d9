// window_shot: shows the main window, runs a structure check as a click on
// Button3 would, and saves the window as it then looks to a PNG file.  For
// the docs; run it in a catalogue directory with PDX_CONFIG set, on a
// display (xvfb-run will do):
//
//   window_shot OUT.png
//
// Message boxes are written to stderr instead of waiting for a user.
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "app/form1.h"
#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_shot OUT.png\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  ui::SetMessageBoxHook([](const ui::MessageEvent& e) {
    std::fprintf(stderr, "box: %s\n", text::Cp1251ToUtf8(e.text).c_str());
  });
  ui::TApplication application;
  application.Initialize(argc, argv);
  TForm1* form = application.CreateForm<TForm1>();
  bool saved = false;
  QTimer::singleShot(300, form, [&] {
    form->Button3->click();
    // Let the repaints settle before the picture is taken.
    QTimer::singleShot(300, form, [&] {
      saved = form->grab().save(out, "PNG");
      form->Close();
    });
  });
  application.Run();
  if (!saved) std::fprintf(stderr, "window_shot: cannot write %s\n", argv[1]);
  return saved ? 0 : 1;
}
