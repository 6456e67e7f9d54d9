// The tables this program has open.  File locks tell the engine that a
// table is held, not by whom; this list tells the case where the holder is
// this program itself (a table component left open while another asks for
// the table alone), so that the error can say so instead of blaming
// another program.
#pragma once

#include <string>

namespace pdx {

// Marks one open table file for as long as it lives.
class OpenTableMark {
 public:
  OpenTableMark() = default;
  explicit OpenTableMark(const std::string& path);
  ~OpenTableMark();
  OpenTableMark(OpenTableMark&& other) noexcept;
  OpenTableMark& operator=(OpenTableMark&& other) noexcept;
  OpenTableMark(const OpenTableMark&) = delete;
  OpenTableMark& operator=(const OpenTableMark&) = delete;

 private:
  void Release();
  std::string key_;  // empty: marks nothing
};

// How many marks this program holds on the file `path`.
int OpenTableCount(const std::string& path);

}  // namespace pdx
