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

// Raises EDatabaseError with `pattern`'s "%s" replaced by `arg`.
[[noreturn]] void DatabaseError(const char* pattern, const std::string& arg);

// Runs `f`; an engine error leaving it comes out as EDatabaseError with the
// same message (ETableOpenHere for a table this program holds,
// ETableDamaged for a damaged one).
template <class F>
decltype(auto) EngineCall(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const pdx::TableOpenHere& e) {
    throw ETableOpenHere(e.what());
  } catch (const pdx::EngineError& e) {
    if (e.kind() == pdx::ErrorKind::kCorrupt) throw ETableDamaged(e.what());
    throw EDatabaseError(e.what());
  }
}

}  // namespace db
