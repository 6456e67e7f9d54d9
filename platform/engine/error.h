// The engine's one error class.  Its message is the finished text the user
// reads ("object: detail"), naming the table, field or file concerned.
#pragma once

#include <string>

#include "platform/text/exception.h"

namespace pdx {

enum class ErrorKind {
  kIo,            // the operating system refused a read, write, rename ...
  kCorrupt,       // a file is damaged or is not what it claims to be
  kUnsupported,   // a valid file the engine cannot handle (encrypted ...)
  kNotFound,      // no such table, field, index or alias
  kInvalid,       // a request the engine refuses (bad value, bad definition)
  kKeyViolation,  // a duplicate key
  kBusy,          // another user holds the table
};

class EngineError : public text::Exception {
 public:
  EngineError(ErrorKind kind, const std::string& message) : Exception(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// kBusy where the table's holder is this program itself: another of its
// users of the table has it open.
class TableOpenHere : public EngineError {
 public:
  explicit TableOpenHere(const std::string& message) : EngineError(ErrorKind::kBusy, message) {}
};

// Shorthands that build "subject: detail".
[[noreturn]] void Fail(ErrorKind kind, const std::string& subject, const std::string& detail);
[[noreturn]] inline void Corrupt(const std::string& file, const std::string& detail) {
  Fail(ErrorKind::kCorrupt, file, detail);
}

}  // namespace pdx
