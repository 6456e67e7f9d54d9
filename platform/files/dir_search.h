// Directory search with an attribute mask, in the manner of FindFirst /
// FindNext / FindClose.  A pattern is a directory, "/", and a name pattern
// with "*" and "?"; names match without regard to letter case and come back
// as the file system spells them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/env.h"

namespace files {

// Attribute bits.
inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;   // names beginning with "."
inline constexpr int faSysFile = 0x04;  // devices, sockets, pipes
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;  // every regular file
inline constexpr int faAnyFile = 0x3F;

struct SearchRec {
  std::string Name;
  int Attr = 0;
  int64_t Size = 0;
};

// Plain files are always found; an entry that is hidden, a system entry or a
// directory is found only when the mask holds that attribute.
class DirSearch {
 public:
  // Searches the directories of `env` (the real file system unless a test
  // gives another).
  explicit DirSearch(pdx::Env* env = pdx::Env::Default());
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // Starts a search; false when nothing matches (or the directory is missing).
  bool FindFirst(const std::string& pattern, int attr_mask, SearchRec* rec);
  bool FindNext(SearchRec* rec);
  void FindClose();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Matches `name` against `pattern` ("*" any run, "?" one byte), without regard
// to letter case.  As on Windows, a final ".*" also matches a name without an
// extension: "*.*" matches every name, "TmpBase*.*" matches "TmpBase1".
bool MatchesMask(const std::string& name, const std::string& pattern);

// The entry of `dir` whose name equals `name` without regard to letter case,
// spelled as the file system spells it; empty when there is none.  An exact
// match wins over a case-folded one.
std::string FindEntryIgnoringCase(const std::string& dir, const std::string& name,
                                  pdx::Env* env = pdx::Env::Default());

}  // namespace files
