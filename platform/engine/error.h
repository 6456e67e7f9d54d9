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

// kIo where the file system has no room left (or the user's quota is
// used up): freeing space lets the same work succeed.
class DiskFull : public EngineError {
 public:
  explicit DiskFull(const std::string& message) : EngineError(ErrorKind::kIo, message) {}
};

// Not a failure of the change: its batch reached the commit point (the
// table's journal holds it, synced), but the table's files could not all
// be written then.  The change is kept: the journal writes it into the
// files when the table is next opened (by any program of this project).
// The message says so; a caller that reports outcomes reports the change
// as done, with the message as a note.
class CommittedNotWritten : public EngineError {
 public:
  explicit CommittedNotWritten(const std::string& message) : EngineError(ErrorKind::kIo, message) {}
};

// A file's path or name as message text.  The file system names files in
// UTF-8 (or any bytes), messages are code page 1251 like every text of the
// system: the name is carried whole (text::NameToCp1251), so that the window
// and the terminal show it as the directory spells it, bytes that are not
// UTF-8 as \xNN.  A path longer than kPathShown bytes is shortened, its size
// said (text::Shortened).
inline constexpr size_t kPathShown = 240;
std::string FileText(const std::string& path);

// Shorthands that build "subject: detail".  Fail takes the subject as
// message text; FailFile and Corrupt take a file's path or name.
[[noreturn]] void Fail(ErrorKind kind, const std::string& subject, const std::string& detail);
[[noreturn]] void FailFile(ErrorKind kind, const std::string& file, const std::string& detail);
[[noreturn]] inline void Corrupt(const std::string& file, const std::string& detail) {
  FailFile(ErrorKind::kCorrupt, file, detail);
}

}  // namespace pdx
