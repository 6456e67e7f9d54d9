#include "app/form1.h"

#include <chrono>

#include "platform/db/database_error.h"
#include "platform/db/session.h"
#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "platform/ui/caption.h"
#include "platform/ui/command.h"
#include "structure/structure_check.h"
#include "ui_form1.h"

namespace {

constexpr std::chrono::milliseconds kWriteTimerInterval{20};
// About one frame of a 60 Hz display: the window repaints and answers the
// user at this pace while a command runs.
constexpr qint64 kDisplayPaceMs = 16;

}  // namespace

TForm1::TForm1() : ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  ProgressBar1 = ui_->ProgressBar1;
  Label1 = ui_->Label1;
  Label2 = ui_->Label2;
  Button3 = ui_->Button3;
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
        db::WriteDueChanges(kWriteTimerInterval);
      } catch (...) {
        write_timer_.stop();
        throw;
      }
    });
  });
  write_timer_.start();
}

void TForm1::WriteHeldBackChanges() {
  ui::RunCommand([] { db::WriteAllChanges(); });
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
  since_messages_.invalidate();  // the command's first call lets messages through
  // What the command posted reaches the files when it ends, also when an
  // error ends it (the error is reported after a failure to write).
  try {
    command(&fill_enabled);
  } catch (...) {
    LetMessagesThrough();
    WriteHeldBackChanges();
    throw;
  }
  LetMessagesThrough();
  db::WriteAllChanges();
}

// Shows what the command set last, and lets through the messages that came
// since messages were last let through while the buttons are still held
// off: a click made during the command does not start another one after it.
void TForm1::LetMessagesThrough() {
  ShowPending();
  ui::Application->ProcessMessages();
}

void TForm1::Button2Click(QObject*) {
  Close();
}

void TForm1::Button3Click(QObject*) {
  RunAlone([this](bool* fill_enabled) {
    SyncStructure("bookdb.ini", "BooksDB", false);
    SetProgressPosition(0);
    *fill_enabled = true;
    ShowPending();
    ui::SetCaption(Label2, "Ok.");
    Label2->adjustSize();
    // A change committed with its files written later is done; its note
    // says when the files get it.
    std::string notes;
    for (const std::string& note : db::TakeCommittedNotes()) {
      notes += (notes.empty() ? "" : "\n") + note;
    }
    if (!notes.empty()) ShowMessage(notes);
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
  SetProgressPosition(position_ + 1);
  ProcessMessages();
}

void TForm1::SetStatus(const std::string& text) {
  pending_status_ = text;
  status_pending_ = true;
}

void TForm1::SetProgressMax(int max) {
  ShowPending();
  ProgressBar1->setMaximum(max);
  position_ = ProgressBar1->value();
}
int TForm1::ProgressPosition() const {
  return position_;
}

// A position outside the bar's range is ignored, as the bar itself ignores
// it; a bar whose minimum and maximum are both 0 takes any (drawn empty).
void TForm1::SetProgressPosition(int position) {
  const int lo = ProgressBar1->minimum(), hi = ProgressBar1->maximum();
  if ((position < lo || position > hi) && (lo != 0 || hi != 0)) return;
  position_ = position;
  position_pending_ = true;
}

void TForm1::ShowPending() {
  if (status_pending_) {
    status_pending_ = false;
    ui::SetCaption(Label2, pending_status_);
    Label2->adjustSize();
  }
  if (position_pending_) {
    position_pending_ = false;
    ProgressBar1->setValue(position_);
  }
}

void TForm1::ProcessMessages() {
  if (since_messages_.isValid() && since_messages_.elapsed() < kDisplayPaceMs) return;
  LetMessagesThrough();
  since_messages_.start();
}
void TForm1::Repaint() {
  ShowPending();
  repaint();
}
void TForm1::ShowMessage(const std::string& text) {
  ShowPending();
  ui::Application->MessageBox(text);
}
