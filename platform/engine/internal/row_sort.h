// The sort of an index build: fixed-size rows added in table order, sorted
// by the normalized key of their leading bytes, read back in that order.
// It knows nothing of the index files the rows go to (secondary_index.cc
// writes them).
//
// The rows are sorted in memory while they fit in a budget (SortBudget).
// Past it, each budget's worth of rows is sorted and written as a run to a
// spill file beside the table, and the runs are merged as the rows are read
// back: an index of any size is built in bounded memory, in the same order
// as the sort in memory gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/env.h"
#include "platform/engine/internal/key.h"

namespace pdx {

// The memory a build's sorts may fill before they spill runs to a file:
// 32 MB unless a test lowers it (SetSortBudget, testing.h).
size_t SortBudget();

// The file the sorts of one index build write their runs to (BASE.~SR in
// the table's directory).  Made at the first run written; removed when this
// goes, whether the build succeeded or failed.  A build killed on the way
// leaves it to the next open of the table, which removes it as a leftover.
// It is never synced: nothing in it outlives the build.
class SpillFile {
 public:
  SpillFile(Env* env, std::string path);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Writes `n` bytes at the file's end; returns where they start.
  uint64_t Append(const char* data, size_t n);
  // Reads `n` bytes at `at`, which Append wrote.
  void Read(uint64_t at, size_t n, char* out);
  const std::string& path() const { return path_; }

 private:
  Env* env_;
  std::string path_;
  std::unique_ptr<File> file_;
  uint64_t size_ = 0;
};

class SortedRows {
 public:
  // Rows of `row_size` bytes whose first `index_bytes` bytes are the index
  // fields (kept short in memory: their trailing zero bytes are dropped),
  // ordered by `order` (KeyOrder::ByteSources of the row); room for
  // `expected` rows, or the budget's worth, is made at once.  Rows past
  // `budget` bytes of memory go to `spill` in sorted runs; with no `spill`
  // they all stay in memory.
  SortedRows(size_t row_size, size_t index_bytes, const KeyOrder& order, size_t expected,
             size_t budget, SpillFile* spill);
  ~SortedRows();
  SortedRows(const SortedRows&) = delete;
  SortedRows& operator=(const SortedRows&) = delete;

  void Add(const char* row);
  // Sorts the rows by their normalized keys (bytes that compare by memcmp
  // as `order` orders rows); rows with equal keys keep the order they were
  // added in.  After it, Next reads them; no more rows are added.
  void Sort();

  size_t size() const;
  // Whether some rows went to the spill file.
  bool spilled() const;
  // Writes the next row in sorted order, full width, to `out`; false after
  // the last one.
  bool Next(char* out);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace pdx
