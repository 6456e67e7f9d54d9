/*
 * Keeps three lists of dataset pointers: those with held-back changes and since when, the order
 * between writers, and those being written now. A write of the due or of all datasets goes through
 * WriteEach to their FlushBuffers, while Write flushes the predecessor, runs the caller's function
 * and ends the hold. The pointers are not owned, so a dataset has to be passed to Forget before it
 * is destroyed.
 */
#include "platform/db/unit_of_work.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/db/dataset.h"

namespace db {

void UnitOfWork::Hold(TDataSet* t) {
  // A repeated call keeps the first time, so later posts do not push the write back.
  if (!Holds(t)) held_.push_back({t, std::chrono::steady_clock::now()});
}

bool UnitOfWork::Holds(const TDataSet* t) const {
  return std::any_of(held_.begin(), held_.end(), [t](const Held& h) { return h.dataset == t; });
}

bool UnitOfWork::Due(const TDataSet* t, std::chrono::milliseconds within) const {
  const auto now = std::chrono::steady_clock::now();
  for (const Held& h : held_) {
    // With a delay of 500 ms, a change held for 300 ms is due for a `within` of 200 ms but not of
    // 100 ms.
    if (h.dataset == t) return now - h.since + within >= t->WriteDelay();
  }
  return false;
}

void UnitOfWork::SetWriteAfter(TDataSet* then, TDataSet* first) {
  // The old entry goes first, so a dataset has at most one predecessor.
  std::erase_if(order_, [then](const Order& o) { return o.then == then; });
  if (first != nullptr) order_.push_back({then, first});
}

TDataSet* UnitOfWork::WriteAfter(const TDataSet* then) const {
  for (const Order& o : order_) {
    if (o.then == then) return o.first;
  }
  return nullptr;
}

bool UnitOfWork::Write(TDataSet* t, const std::function<void()>& write) {
  if (std::find(writing_.begin(), writing_.end(), t) != writing_.end()) return false;
  writing_.push_back(t);
  try {
    if (TDataSet* first = WriteAfter(t)) first->FlushBuffers();
    write();
  } catch (...) {
    // Taken off on failure too, or later calls for `t` would return false at once.
    std::erase(writing_, t);
    throw;
  }
  std::erase(writing_, t);
  Release(t);
  return true;
}

void UnitOfWork::Release(TDataSet* t) {
  std::erase_if(held_, [t](const Held& h) { return h.dataset == t; });
}

void UnitOfWork::Forget(TDataSet* t) {
  Release(t);
  std::erase_if(order_, [t](const Order& o) { return o.then == t || o.first == t; });
}

// Flushes each of `datasets` still holding changes; the first failure goes
// on once every one was tried.
void UnitOfWork::WriteEach(const std::vector<TDataSet*>& datasets) {
  std::exception_ptr first;
  for (TDataSet* t : datasets) {
    if (!Holds(t)) continue;  // written meanwhile
    try {
      t->FlushBuffers();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void UnitOfWork::WriteDue(std::chrono::milliseconds within) {
  // Collected before writing, since Release changes held_ and would invalidate a loop over it.
  std::vector<TDataSet*> due;
  for (const Held& h : held_) {
    if (Due(h.dataset, within)) due.push_back(h.dataset);
  }
  WriteEach(due);
}

void UnitOfWork::WriteAll() {
  std::vector<TDataSet*> all;
  for (const Held& h : held_) all.push_back(h.dataset);
  WriteEach(all);
}

void UnitOfWork::NoteCommitted(const std::string& note) {
  notes_.push_back(note);
}

std::vector<std::string> UnitOfWork::TakeNotes() {
  return std::exchange(notes_, {});
}

}  // namespace db
