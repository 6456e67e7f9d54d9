// A session's unit of work: the posts its datasets hold back, since when,
// and the order in which datasets write them.  A dataset that holds changes
// back (TTable: see TDataSet::WriteDelay) enters here at its first held
// change and leaves when they are written; the program's timer and the end
// of a command write them through the session (TSession::WriteDueChanges,
// WriteAllChanges), each dataset by its own FlushBuffers.
//
// The order: a dataset ordered after another (SetWriteAfter) has the other
// write its held-back changes before each of its own writes, so that the
// files never hold a change without the one it rests on.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace db {

class TDataSet;

class UnitOfWork {
 public:
  // `t` holds changes back from now on (nothing when it already does).
  void Hold(TDataSet* t);
  bool Holds(const TDataSet* t) const;
  // Whether `t`'s oldest held-back change has waited its delay, or will
  // have within `within` from now; false when it holds nothing.
  bool Due(const TDataSet* t,
           std::chrono::milliseconds within = std::chrono::milliseconds{0}) const;

  // Orders `then`'s writes after those of `first` (null: no order).
  void SetWriteAfter(TDataSet* then, TDataSet* first);
  TDataSet* WriteAfter(const TDataSet* then) const;

  // Writes `t`'s held-back changes by `write`, the dataset it is ordered
  // after flushing its own first; `t` holds nothing after.  False, and
  // nothing written, when `t` is being written already (an order that
  // loops stops there).  A failure leaves `t` holding its changes.
  bool Write(TDataSet* t, const std::function<void()>& write);
  // `t` holds nothing back any more (written, or closed).
  void Release(TDataSet* t);
  // `t` goes away: it leaves the held-back list and every order.
  void Forget(TDataSet* t);

  // Writes the held-back changes of every dataset whose delay ends within
  // `within` from now / of every dataset.  Every such dataset is tried; the
  // first failure is raised after the others were written.
  void WriteDue(std::chrono::milliseconds within);
  void WriteAll();

  // A change of the session's tables that the engine committed but whose
  // files are written later (at the table's next open): done, as far as the
  // work goes.  The note (the engine's, naming the table) is kept for the
  // command to show when it ends.
  void NoteCommitted(const std::string& note);
  // The notes kept since they were last taken.
  std::vector<std::string> TakeNotes();

 private:
  struct Held {
    TDataSet* dataset;
    std::chrono::steady_clock::time_point since;
  };
  struct Order {
    TDataSet* then;
    TDataSet* first;
  };
  void WriteEach(const std::vector<TDataSet*>& datasets);

  std::vector<Held> held_;  // in the order they began to hold changes back
  std::vector<Order> order_;
  std::vector<TDataSet*> writing_;
  std::vector<std::string> notes_;
};

}  // namespace db
