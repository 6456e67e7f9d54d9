// The in-memory sort of an index build: fixed-size rows added in table
// order, sorted by the normalized key of their leading bytes, read back in
// that order.  It knows nothing of the index files the rows go to
// (secondary_index.cc writes them).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/engine/internal/key.h"

namespace pdx {

class SortedRows {
 public:
  // Rows of `row_size` bytes whose first `index_bytes` bytes are the index
  // fields (kept short in memory: their trailing zero bytes are dropped),
  // ordered by `order` (KeyOrder::ByteSources of the row); `expected`
  // rows are made room for at once.
  SortedRows(size_t row_size, size_t index_bytes, const KeyOrder& order, size_t expected);
  ~SortedRows();
  SortedRows(const SortedRows&) = delete;
  SortedRows& operator=(const SortedRows&) = delete;

  void Add(const char* row);
  // Sorts the rows by their normalized keys (bytes that compare by memcmp
  // as `order` orders rows); rows with equal keys keep the order they were
  // added in.
  void Sort();

  size_t size() const;
  // Writes the i-th row (after Sort, in sorted order), full width, to `out`.
  void Row(size_t i, char* out) const;
  // Readies the i-th row for Row(): rows are read in sorted order, which is
  // at random in memory.
  void Prefetch(size_t i) const;

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace pdx
