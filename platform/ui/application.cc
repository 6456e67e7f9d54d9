#include "platform/ui/application.h"

#include <QApplication>
#include <algorithm>
#include <cassert>
#include <clocale>
#include <filesystem>
#include <system_error>

#include "platform/text/cp1251.h"
#include "platform/text/exception.h"
#include "platform/ui/message_box.h"

namespace ui {

TApplication* Application = nullptr;

namespace {

// The last line of defence: an exception that a handler let out (one not run
// through RunCommand) is reported here instead of leaving the message loop.
// By then it has unwound through Qt's own frames, which Qt does not promise to
// survive, so handlers are still to be run as commands.
class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      Application->ShowException(e);
    } catch (...) {
      Application->ShowException(text::Exception(kUnknownError));
    }
    return false;
  }
};

// The file name of the running program without its extension, in code page
// 1251.  It is read before and without a QApplication as well.
std::string ExecutableBaseName() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : text::Utf8ToCp1251(exe.stem().string());
}

}  // namespace

TApplication::TApplication() {
  assert(Application == nullptr && "one application object at a time");
  Application = this;
}

TApplication::~TApplication() {
  while (!forms_.empty()) delete forms_.back();  // the form's destructor leaves forms_
  qt_.reset();
  Application = nullptr;
}

void TApplication::Initialize(int& argc, char** argv) {
  assert(qt_ == nullptr && QCoreApplication::instance() == nullptr);
  qt_ = std::make_unique<GuardedApplication>(argc, argv);
  // Qt takes the whole locale from the environment; numbers are read and
  // written with a decimal point whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
  // Only the main form ends the loop, however many windows are left or gone.
  qt_->setQuitOnLastWindowClosed(false);
}

void TApplication::AddForm(TForm* form) {
  forms_.push_back(form);
  if (main_form_ == nullptr) main_form_ = form;
}

void TApplication::RemoveForm(TForm* form) {
  forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
  if (main_form_ == form) main_form_ = nullptr;
}

void TApplication::Run() {
  if (main_form_ != nullptr && !terminated_) {
    main_form_->show();
    // A handler of the show may already have ended the run.
    if (!terminated_) {
      running_ = true;
      qt_->exec();
      running_ = false;
    }
  }
  terminated_ = false;
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents();
}

void TApplication::Terminate() {
  terminated_ = true;
  // exit(), not quit(): quit() would first close every window.  exit() ends
  // every running loop, a modal box's as well.  Outside Run it is not called:
  // there it would leave Qt's "quit now" mark set, and the next loop to start,
  // a modal box's, would end at once.
  if (running_) QCoreApplication::exit(0);
}

std::string TApplication::Title() const {
  return title_.empty() ? ExecutableBaseName() : title_;
}

void TApplication::MessageBox(const std::string& text) {
  ShowMessageBox({MessageKind::kMessage, text, Title()});
}

void TApplication::ShowException(const std::exception& e) {
  ShowMessageBox({MessageKind::kError, e.what(), Title()});
}

}  // namespace ui
