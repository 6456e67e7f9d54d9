// Sessions: named scopes in which tables and queries work.  Every session is
// entered in one registry by its SessionName (names compared without regard
// to case); a table or query names its session, and opening it looks the
// name up there.  The layer makes the process's default session, "Default",
// by itself.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/unit_of_work.h"
#include "platform/engine/error.h"
#include "platform/text/string_list.h"

namespace db {

class Driver;

class TSession : public TComponent {
 public:
  explicit TSession(TComponent* owner = nullptr);
  ~TSession() override;

  const std::string& SessionName() const { return name_; }
  // Raises EDatabaseError when another session has the name already.
  void SetSessionName(const std::string& name);

  bool Active() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  // Empties `list`, then fills it with the alias's parameters, one
  // NAME=value line each, the PATH line first and no TYPE line.  An unknown
  // alias raises EDatabaseError naming it.
  void GetAliasParams(const std::string& alias, text::TStringList& list);
  // The alias's directory.
  std::string AliasPath(const std::string& alias);
  // The driver that keeps the alias's tables, by the alias's type: Paradox
  // for a directory (TYPE=STANDARD), PostgreSQL for a database server.
  Driver& AliasDriver(const std::string& alias);
  // Where the driver finds the alias's tables: its directory for a
  // directory of tables, the alias's name for a database server.
  std::string AliasLocation(const std::string& alias);

  // The session's unit of work: the posts its tables hold back, and the
  // order of their writes.  A table takes it when it opens and keeps it
  // while it lives, so it outlasts the session for the tables still open.
  UnitOfWork& Work() { return *work_; }
  std::shared_ptr<UnitOfWork> SharedWork() { return work_; }
  // Orders the writes of `then` after those of `first`: whenever `then`
  // writes its held-back changes, `first` writes its own before.  A caller
  // whose change in one table depends on a change in another (a book's main
  // author on its links' marks) so makes sure that the files never hold
  // the one without the other: a run cut short between the two writes
  // leaves only the change the next run can make again.  Null: no order.
  // Both tables belong to this session; a table going away takes its
  // orders with it.
  void SetWriteAfter(TDataSet* then, TDataSet* first) { work_->SetWriteAfter(then, first); }
  // Writes the held-back changes of every table of the session whose delay
  // ends within `within` from now.  Every such table is tried; the first
  // failure is raised after the others were written.
  void WriteDueChanges(std::chrono::milliseconds within = std::chrono::milliseconds{0}) {
    work_->WriteDue(within);
  }
  // Writes the held-back changes of every table of the session; every
  // table is tried, the first failure raised after.
  void WriteAllChanges() { work_->WriteAll(); }
  // The notes of changes committed with their files written later (see
  // UnitOfWork::NoteCommitted) since they were last taken.
  std::vector<std::string> TakeNotes() { return work_->TakeNotes(); }

 private:
  friend TSession& Session();
  std::string name_;
  bool active_ = false;
  std::shared_ptr<UnitOfWork> work_ = std::make_shared<UnitOfWork>();
};

// The default session, "Default"; made on first use.
TSession& Session();
inline TSession& DefaultSession() {
  return Session();
}

// The session of that name, nullptr when there is none.  The empty name
// stands for the default session.
TSession* FindSession(const std::string& name);
// The same; raises EDatabaseError "Session 'X' not found" when there is none.
TSession& SessionByName(const std::string& name);
// Every session, in the order they were made (the default one once used).
std::vector<TSession*> Sessions();

// The same for every session: a program with a message loop calls
// WriteDueChanges from a timer, so that no change waits longer than its
// delay when no further change comes, and WriteAllChanges at the end of a
// command, with or without an error, and when it is asked to end.  Every
// session is tried; the first failure is raised after.
void WriteDueChanges(std::chrono::milliseconds within = std::chrono::milliseconds{0});
void WriteAllChanges();
// The notes of every session, taken (see TSession::TakeNotes).  A command
// shows them when it ends: its work is done, and each note says when the
// files of a table get their last change.
std::vector<std::string> TakeCommittedNotes();

// Runs `change`, a change of a table of the session whose work is `work`:
// one that the engine committed but could not yet write into its files is
// done, its note kept in `work`.
template <class F>
void CommittedIsDone(UnitOfWork& work, F&& change) {
  try {
    std::forward<F>(change)();
  } catch (const pdx::CommittedNotWritten& e) {
    work.NoteCommitted(e.what());
  }
}

}  // namespace db
