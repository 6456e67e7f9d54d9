#include "platform/files/line_reader.h"

#include <sys/stat.h>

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
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw EInOutError(Describe("Cannot open file", path, errno));
  // fopen() gladly opens a directory; reading it would fail only later.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    throw EInOutError(Describe("Cannot open file", path, EISDIR));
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
