// Conversion between a table's code page and UTF-8 for the terminal and CSV.
#pragma once

#include <string>

namespace pdxtool {

class CodePage {
 public:
  // `code_page` as the table header gives it.  Where it is 0 (not given),
  // the character set is the one of the table's language driver
  // (`language_driver`, the header's sort-order name: BLROM800 is HP
  // Roman-8, ancyrr 1251 ...), and 437 when the driver names none.
  explicit CodePage(int code_page, const std::string& language_driver = "");
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // Bytes that do not convert become U+FFFD.
  std::string ToUtf8(const std::string& bytes);
  // Raises std::runtime_error naming the text when it cannot be held.
  std::string FromUtf8(const std::string& utf8);

 private:
  void* to_ = nullptr;
  void* from_ = nullptr;
  std::string name_;
};

}  // namespace pdxtool
