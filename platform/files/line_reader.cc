#include "platform/files/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace files {
namespace {

constexpr int kCtrlZ = 26;
constexpr size_t kBufferSize = size_t{1} << 16;

std::string Describe(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

}  // namespace

LineReader::~LineReader() {
  Close();
}

void LineReader::Open(const std::string& path) {
  Close();
  // O_NONBLOCK: a FIFO must not hold the open up waiting for a writer; it
  // is refused below with every other file that is not a regular one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EInOutError(Describe("Cannot open file", path, errno));
  struct stat st;
  std::string refusal;
  if (::fstat(fd, &st) != 0) {
    refusal = Describe("Cannot open file", path, errno);
  } else if (S_ISDIR(st.st_mode)) {
    refusal = Describe("Cannot open file", path, EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "Cannot open file " + path + ": not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxTextFileBytes) {
    refusal = "Cannot open file " + path + ": file too large (" + std::to_string(st.st_size) +
              " bytes, at most " + std::to_string(kMaxTextFileBytes) + ")";
  }
  if (!refusal.empty()) {
    ::close(fd);
    throw EInOutError(refusal);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    const int error = errno;
    ::close(fd);
    throw EInOutError(Describe("Cannot open file", path, error));
  }
  std::setvbuf(f, nullptr, _IOFBF, kBufferSize);
  file_ = f;
  path_ = path;
}

void LineReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool LineReader::Eof() {
  const int c = Peek();
  return c == EOF || c == kCtrlZ;
}

std::string LineReader::ReadLine() {
  std::string line;
  for (;;) {
    const int c = Get();
    if (c == EOF) break;
    if (c == kCtrlZ) {
      // Left in place: the file ends here for every later call too.
      std::ungetc(c, file_);
      break;
    }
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
  const int c = Get();
  if (c != EOF) std::ungetc(c, file_);
  return c;
}

int LineReader::Get() {
  if (file_ == nullptr) throw EInOutError("File not open");
  const int c = getc_unlocked(file_);
  if (c == EOF && std::ferror(file_)) {
    const int error = errno;
    std::clearerr(file_);
    throw EInOutError(Describe("Cannot read file", path_, error));
  }
  return c;
}

}  // namespace files
