// The program's one application object: it owns the QApplication and the
// forms, runs the message loop and shows messages and error reports.
//
//   int main(int argc, char** argv) {
//     ui::TApplication application;              // becomes ui::Application
//     ui::Application->Initialize(argc, argv);
//     ui::Application->CreateForm<TForm1>();      // the first form is the main form
//     ui::Application->Run();                     // until the main form is closed
//   }
//
// Every text taken or given is code page 1251.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ui/form.h"

class QApplication;

namespace ui {

// The report of an exception that is not a std::exception.
inline constexpr char kUnknownError[] = "Unknown error";

class TApplication {
 public:
  // There is one at a time; it sets ui::Application while it lives.
  TApplication();
  // Destroys the remaining forms, newest first, then the QApplication.
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Creates the QApplication.  `argc` must outlive this object, as Qt keeps
  // a reference to it.  Called once, before any form is made.
  void Initialize(int& argc, char** argv);

  // Makes a form of type T, owned by the application.  The first form made
  // while there is no main form becomes the main form.  A form may be deleted
  // earlier; it then leaves the application, and if it was the main form the
  // next form made takes its place.
  template <class T>
  T* CreateForm() {
    static_assert(std::is_base_of_v<TForm, T>, "a form is a TForm");
    T* form = new T;
    AddForm(form);
    return form;
  }
  TForm* MainForm() const { return main_form_; }

  // Shows the main form and runs the message loop until the main form is
  // closed or Terminate is called.  Returns at once when there is no main
  // form or Terminate was called before.  On return the application may run
  // again.
  void Run();
  // Handles the pending events, then returns.
  void ProcessMessages();
  // Ends Run: at once if the loop runs, else as soon as Run is called.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The title captions every message box.  Until one is set it is the
  // executable's file name without its extension.
  std::string Title() const;
  void SetTitle(const std::string& title) { title_ = title; }

  // A plain modal box with the text and an OK button; returns when it is
  // closed.  See SetMessageBoxHook for tests.
  void MessageBox(const std::string& text);
  // The standard error report: what() exactly, with the error icon.
  void ShowException(const std::exception& e);

 private:
  friend class TForm;
  void AddForm(TForm* form);
  void RemoveForm(TForm* form);

  std::unique_ptr<QApplication> qt_;
  std::vector<TForm*> forms_;  // in the order made
  TForm* main_form_ = nullptr;
  bool terminated_ = false;
  bool running_ = false;  // Run's loop runs
  std::string title_;
};

// The application object while one exists, else null.
extern TApplication* Application;

}  // namespace ui
