// Reads a text file line by line, as the structure description is read.  A
// line ends at CR, CR LF or LF; a Ctrl-Z (code 26) ends the file; bytes are
// kept as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/env.h"
#include "platform/text/exception.h"

namespace files {

// An input/output error of a text file.
class EInOutError : public text::Exception {
  using Exception::Exception;
};

// Text files read here are descriptions of a few pages; no real one comes
// near this size.
inline constexpr uint64_t kMaxTextFileBytes = 16u << 20;

class LineReader {
 public:
  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Raises EInOutError when the file cannot be opened, is not a regular
  // file (a FIFO, a device, a directory) or is larger than
  // kMaxTextFileBytes.  The file is read through `env` (the real file
  // system unless a test gives another).
  void Open(const std::string& path, pdx::Env* env = pdx::Env::Default());
  void Close();

  // True when no further line can be read: at the end of the data or at a
  // Ctrl-Z.
  bool Eof();
  // Reads the next line without its end; at the end of the file, an empty text.
  std::string ReadLine();
  // The number of the line the last ReadLine read (1 for the first); 0 before.
  int LineNumber() const { return line_number_; }

 private:
  static constexpr int kEnd = -1;
  // The next byte, or kEnd; Get takes it, Peek leaves it.
  int Peek();
  int Get();
  std::unique_ptr<pdx::File> file_;
  std::string path_;
  std::string buffer_;  // the file's bytes from `buffer_at_`
  uint64_t buffer_at_ = 0;
  size_t next_ = 0;  // in buffer_
  bool ended_ = false;
  int line_number_ = 0;
};

}  // namespace files
