// The error of the data-access layer.  The engine's errors reach the caller
// as EDatabaseError with their message unchanged; the layer's own messages
// are the texts users of such components know ("Field 'Title' not found").
#pragma once

#include <string>
#include <utility>

#include "platform/engine/error.h"
#include "platform/text/exception.h"

namespace db {

class EDatabaseError : public text::Exception {
 public:
  using Exception::Exception;
};

// A table that this program itself holds: another component has it open.
class ETableOpenHere : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A table whose files are damaged: the engine found a fault in them.
class ETableDamaged : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A change the engine committed but could not yet write into all its
// files (pdx::CommittedNotWritten): it is made, and the table's journal
// writes the files at the table's next open.  The layer counts such a change
// as done and keeps the engine's note in the session (TSession::TakeNotes);
// this error is raised only where the work cannot go on from there (the
// table takes no changes until it is opened again, and opening it again
// failed).
class ECommittedNotWritten : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// Raises EDatabaseError with `pattern`'s "%s" replaced by `arg`.
[[noreturn]] void DatabaseError(const char* pattern, const std::string& arg);

// Runs `f`; an engine error leaving it comes out as EDatabaseError with the
// same message (ETableOpenHere for a table this program holds,
// ETableDamaged for a damaged one, ECommittedNotWritten for a committed
// change whose files are written later).
template <class F>
decltype(auto) EngineCall(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const pdx::TableOpenHere& e) {
    throw ETableOpenHere(e.what());
  } catch (const pdx::CommittedNotWritten& e) {
    throw ECommittedNotWritten(e.what());
  } catch (const pdx::EngineError& e) {
    if (e.kind() == pdx::ErrorKind::kCorrupt) throw ETableDamaged(e.what());
    throw EDatabaseError(e.what());
  }
}

}  // namespace db
