#include "platform/files/line_reader.h"

#include <cerrno>
#include <cstring>

#include "platform/engine/error.h"

namespace files {
namespace {

constexpr int kCtrlZ = 26;
constexpr size_t kBufferSize = size_t{1} << 16;

// The system's reason in an engine error about `path` ("path: what: reason"),
// or the whole message where it has another form.
std::string Reason(const pdx::EngineError& e, const std::string& path, const std::string& what) {
  const std::string message = e.what();
  const std::string prefix = path + ": " + what + ": ";
  return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

}  // namespace

LineReader::~LineReader() {
  Close();
}

void LineReader::Open(const std::string& path, pdx::Env* env) {
  using Kind = pdx::FileInfo::Kind;
  Close();
  const std::string cannot = "Cannot open file " + path + ": ";
  // What stands there is looked at first: a FIFO must not hold the open up
  // waiting for a writer, a device must not be read without end.
  const pdx::FileInfo info = env->GetFileInfo(path);
  if (info.kind == Kind::kNone) throw EInOutError(cannot + std::strerror(ENOENT));
  if (info.kind == Kind::kDirectory) throw EInOutError(cannot + std::strerror(EISDIR));
  if (info.kind != Kind::kFile) throw EInOutError(cannot + "not a regular file");
  if (info.size > kMaxTextFileBytes) {
    throw EInOutError(cannot + "file too large (" + std::to_string(info.size) + " bytes, at most " +
                      std::to_string(kMaxTextFileBytes) + ")");
  }
  try {
    file_ = env->Open(path, pdx::OpenMode::kRead);
  } catch (const pdx::EngineError& e) {
    throw EInOutError(cannot + Reason(e, path, "cannot open"));
  }
  path_ = path;
}

void LineReader::Close() {
  file_.reset();
  buffer_.clear();
  buffer_at_ = 0;
  next_ = 0;
  ended_ = false;
}

bool LineReader::Eof() {
  const int c = Peek();
  return c == kEnd || c == kCtrlZ;
}

std::string LineReader::ReadLine() {
  ++line_number_;
  std::string line;
  for (;;) {
    const int c = Peek();
    // A Ctrl-Z is left in place: the file ends here for every later call too.
    if (c == kEnd || c == kCtrlZ) break;
    Get();
    if (c == '\n') break;
    if (c == '\r') {
      if (Peek() == '\n') Get();
      break;
    }
    line += static_cast<char>(c);
  }
  return line;
}

int LineReader::Peek() {
  if (file_ == nullptr) throw EInOutError("File not open");
  if (next_ == buffer_.size() && !ended_) {
    buffer_at_ += buffer_.size();
    buffer_.resize(kBufferSize);
    size_t got;
    try {
      got = file_->Read(buffer_at_, buffer_.size(), buffer_.data());
    } catch (const pdx::EngineError& e) {
      buffer_.clear();
      next_ = 0;
      throw EInOutError("Cannot read file " + path_ + ": " + Reason(e, path_, "read error"));
    }
    buffer_.resize(got);
    next_ = 0;
    ended_ = got == 0;
  }
  return next_ < buffer_.size() ? static_cast<unsigned char>(buffer_[next_]) : kEnd;
}

int LineReader::Get() {
  const int c = Peek();
  if (c != kEnd) ++next_;
  return c;
}

}  // namespace files
