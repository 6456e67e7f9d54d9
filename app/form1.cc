#include "app/form1.h"

#include <chrono>

#include "platform/db/database_error.h"
#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "platform/ui/caption.h"
#include "platform/ui/command.h"
#include "structure/structure_check.h"

namespace {

constexpr std::chrono::milliseconds kWriteTimerInterval{20};

}  // namespace

TForm1::TForm1() {
  ui_.setupUi(this);
  Button1 = ui_.Button1;
  Button2 = ui_.Button2;
  ProgressBar1 = ui_.ProgressBar1;
  Label1 = ui_.Label1;
  Label2 = ui_.Label2;
  Button3 = ui_.Button3;
  Label1->adjustSize();
  Label2->adjustSize();

  tables_ = catalogue::MakeCatalogueTables(&components_);
  tblBooks = tables_.tblBooks;
  tblCrBooks = tables_.tblCrBooks;
  tblAuthors = tables_.tblAuthors;
  dsBooks = tables_.dsBooks;
  tblCrBooksID = tables_.tblCrBooksID;
  tblCrBooksAuthorID = tables_.tblCrBooksAuthorID;
  tblCrBooksType = tables_.tblCrBooksType;
  tblCrBooksMain = tables_.tblCrBooksMain;
  tblCrBooksAuthorname = tables_.tblCrBooksAuthorname;
  tblAuthorsID = tables_.tblAuthorsID;
  tblAuthorsFullName = tables_.tblAuthorsFullName;
  tblAuthorsImage = tables_.tblAuthorsImage;
  tblAuthorsShortName = tables_.tblAuthorsShortName;
  tblAuthorsBirthDay = tables_.tblAuthorsBirthDay;
  tblAuthorsDeadDay = tables_.tblAuthorsDeadDay;
  Main_sess = new db::TSession(&components_);
  Main_sess->SetName("Main_sess");
  Main_sess->SetSessionName("Main");
  Main_sess->SetActive(true);

  ui::Connect(Button1, this, &TForm1::Button1Click);
  ui::Connect(Button2, this, &TForm1::Button2Click);
  ui::Connect(Button3, this, &TForm1::Button3Click);

  // The tables write a held-back change once it is as old as their delay,
  // at their next change; the timer writes it when no next change comes (a
  // command waiting in a message box, or ended by an error).  A failure is
  // reported once: the timer stops until the next command, whose end tries
  // again.
  write_timer_.setInterval(kWriteTimerInterval);
  QObject::connect(&write_timer_, &QTimer::timeout, this, [this] {
    ui::RunCommand([this] {
      try {
        db::TTable::WriteDueChanges(kWriteTimerInterval);
      } catch (...) {
        write_timer_.stop();
        throw;
      }
    });
  });
  write_timer_.start();
}

void TForm1::WriteHeldBackChanges() {
  ui::RunCommand([] { db::TTable::WriteAllChanges(); });
}

void TForm1::closeEvent(QCloseEvent* event) {
  WriteHeldBackChanges();
  ui::TForm::closeEvent(event);
}

TForm1::~TForm1() = default;

template <typename F>
void TForm1::RunAlone(F command) {
  if (busy_) return;
  busy_ = true;
  bool fill_enabled = Button1->isEnabled();
  Button1->setEnabled(false);
  Button3->setEnabled(false);
  struct Restore {
    TForm1* f;
    bool* fill_enabled;
    ~Restore() {
      f->Button3->setEnabled(true);
      f->Button1->setEnabled(*fill_enabled);
      f->busy_ = false;
    }
  } restore{this, &fill_enabled};
  write_timer_.start();
  // What the command posted reaches the files when it ends, also when an
  // error ends it (the error is reported after a failure to write).
  try {
    command(&fill_enabled);
  } catch (...) {
    WriteHeldBackChanges();
    throw;
  }
  db::TTable::WriteAllChanges();
}

void TForm1::Button2Click(QObject*) {
  Close();
}

void TForm1::Button3Click(QObject*) {
  RunAlone([this](bool* fill_enabled) {
    SyncStructure("bookdb.ini", "BooksDB", false);
    ProgressBar1->setValue(0);
    *fill_enabled = true;
    ui::SetCaption(Label2, "Ok.");
    Label2->adjustSize();
  });
}

void TForm1::Button1Click(QObject*) {
  RunAlone([this](bool*) { catalogue::FillMainAuthors(components_, tables_, *this); });
}

bool TForm1::SyncStructure(const std::string& FileName, const std::string& AliasName,
                           bool CheckOnly) {
  structure::StructureCheck check(*this, *Main_sess);
  try {
    return check.SyncStructure(FileName, AliasName, CheckOnly);
  } catch (const db::ETableOpenHere& e) {
    // The catalogue tables stay open after a fill that ended with an
    // error, so that a new fill goes on from where it stopped; until it
    // ends they cannot be restructured.  The message says what to do.
    if (!tblBooks->Active() && !tblCrBooks->Active() && !tblAuthors->Active()) throw;
    throw db::ETableOpenHere(std::string(e.what()) +
                             text::A(": the main-author fill that ended with an error keeps "
                                     "the catalogue tables open. Run \"Обновить данные\" "
                                     "again to let it finish, or restart the program; then "
                                     "run the structure check again."));
  }
}

void TForm1::StepProgress() {
  ProgressBar1->setValue(ProgressBar1->value() + 1);
  ProcessMessages();
}

void TForm1::SetStatus(const std::string& text) {
  ui::SetCaption(Label2, text);
  Label2->adjustSize();
}

void TForm1::SetProgressMax(int max) {
  ProgressBar1->setMaximum(max);
}
int TForm1::ProgressPosition() const {
  return ProgressBar1->value();
}

// A bar whose minimum and maximum are both 0 is drawn empty (TProgressBar).
void TForm1::SetProgressPosition(int position) {
  ProgressBar1->setValue(position);
}

void TForm1::ProcessMessages() {
  ui::Application->ProcessMessages();
}
void TForm1::Repaint() {
  repaint();
}
void TForm1::ShowMessage(const std::string& text) {
  ui::Application->MessageBox(text);
}
