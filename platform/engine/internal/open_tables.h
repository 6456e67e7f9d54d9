// The tables this program has open.  File locks tell the engine that a
// table is held, not by whom; this list tells the case where the holder is
// this program itself (a table component left open while another asks for
// the table alone), so that the error can say so instead of blaming
// another program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/env.h"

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

// The tables this program has verified sound (Table::VerifyStructure), by
// the stamps of their files (the .DB first, then the .MB) when they were
// verified: a table opened again for writing whose files are in the same
// state is not walked again (a check opens a table several times, and a
// walk of a large table reads all of it).  A change by anyone, this program
// included, gives the file another stamp: the next open walks it again.
// A stamp is trusted only when the file's times are older than the moment
// it was taken by more than the file system's timestamp step: a change in
// the same step as the verification could leave the times as they were.
// Only files of at least kSoundMemoSmallest bytes are noted: a small table
// is walked in less time than its stamp costs a later write (see Stamp).
bool KnownSound(const std::vector<FileStamp>& stamps);
void NoteSound(const std::vector<FileStamp>& stamps);
// Whether a .DB of `size` bytes is worth noting.
bool WorthNotingSound(uint64_t size);

}  // namespace pdx
