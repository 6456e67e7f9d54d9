// The main window: the book catalogue's maintenance commands (structure
// check, main-author fill, close), its progress bar and status line, and
// the data-access components the commands work with.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "catalogue/catalogue_tables.h"
#include "catalogue/main_author_fill.h"
#include "platform/db/component.h"
#include "platform/db/session.h"
#include "platform/ui/form.h"
#include "structure/check_view.h"

// The layout made from form1.ui; only form1.cc sees its definition.
namespace Ui {
class TForm1;
}

class TForm1 : public ui::TForm, public structure::CheckView, public catalogue::FillView {
 public:
  TForm1();
  ~TForm1() override;

  // The window's controls and components.  The form owns them: the
  // controls through Qt, the data-access components through `components_`.
  QPushButton* Button1;
  QPushButton* Button2;
  QProgressBar* ProgressBar1;
  QLabel* Label1;
  QLabel* Label2;
  db::TTable* tblBooks;
  db::TTable* tblCrBooks;
  db::TTable* tblAuthors;
  db::TDataSource* dsBooks;
  db::TIntegerField* tblCrBooksID;
  db::TIntegerField* tblCrBooksAuthorID;
  db::TStringField* tblCrBooksType;
  db::TBooleanField* tblCrBooksMain;
  db::TStringField* tblCrBooksAuthorname;
  db::TAutoIncField* tblAuthorsID;
  db::TStringField* tblAuthorsFullName;
  db::TGraphicField* tblAuthorsImage;
  db::TStringField* tblAuthorsShortName;
  db::TStringField* tblAuthorsBirthDay;
  db::TStringField* tblAuthorsDeadDay;
  db::TSession* Main_sess;
  QPushButton* Button3;

  void Button2Click(QObject* Sender);
  void Button1Click(QObject* Sender);
  void Button3Click(QObject* Sender);
  void StepProgress() override;
  bool SyncStructure(const std::string& FileName, const std::string& AliasName, bool CheckOnly);

  // The status line and the progress bar, for the commands.
  void SetStatus(const std::string& text) override;
  void SetProgressMax(int max) override;
  int ProgressPosition() const override;
  void SetProgressPosition(int position) override;
  void ProcessMessages() override;
  void Repaint() override;
  void ShowMessage(const std::string& text) override;

  db::TComponent& Components() { return components_; }

 protected:
  // Closing the window writes what the tables hold back first.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The status line and the bar are shown, and pending messages let
  // through, at the display's pace rather than at every call: a fill sets
  // the status for every book, and a relayout and a repaint per book cost
  // many times the book's own work.  What was set last is always shown
  // when messages are let through and when a command ends.
  void ShowPending();
  void LetMessagesThrough();

  // Writes every table's held-back changes; a failure is reported as a
  // command's error is.
  void WriteHeldBackChanges();

  // Runs a command with the command buttons held off, so that a click let
  // through while the command processes messages cannot start another one.
  template <typename F>
  void RunAlone(F command);

  std::unique_ptr<Ui::TForm1> ui_;
  db::TComponent components_;
  catalogue::CatalogueTables tables_;
  bool busy_ = false;
  std::string pending_status_;  // code page 1251
  bool status_pending_ = false;
  int position_ = 0;  // the bar's position as the commands see it
  bool position_pending_ = false;
  QElapsedTimer since_messages_;  // since pending messages were last let through
  // Writes the changes whose delay is over when no further change comes.
  QTimer write_timer_;
};
