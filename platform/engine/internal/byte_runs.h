// The runs of bytes in which two images of one piece of a file differ: a
// batch logs and writes those, not whole blocks, when it knows what the
// file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pdx {

struct ByteRun {
  size_t begin;
  size_t end;  // one past the last byte
};

// Equal bytes between two changed runs below which one journal entry takes
// both (an entry's head and name cost about thirty bytes).
constexpr size_t kLogGap = 32;
// ... below which one write takes both: a system call costs more than
// copying a few KiB, and a gap shorter than a page adds no page to write.
constexpr size_t kWriteGap = 4096;
// The most one joined write carries.
constexpr size_t kMaxWrite = 1u << 20;

// Appends to `out` the runs of [0, n) in which `a` and `b` differ, in order.
// Runs with fewer than `gap` equal bytes between them are joined: a run of
// its own costs more (an entry head, a system call) than a few bytes more.
inline void AppendByteRuns(const char* a, const char* b, size_t n, size_t gap,
                           std::vector<ByteRun>* out) {
  auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  // The first position at or after `i` where the images differ (n: none).
  auto next_difference = [&](size_t i) {
    while (i + 8 <= n && word(a + i) == word(b + i)) i += 8;
    while (i < n && a[i] == b[i]) ++i;
    return i;
  };
  // The first position at or after `i` where they agree (n: none).
  auto next_agreement = [&](size_t i) {
    // Whole words that differ in every byte are passed over a word at a time.
    for (; i + 8 <= n; i += 8) {
      const uint64_t x = word(a + i) ^ word(b + i);
      // A zero byte in x: the images agree there.
      if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0) break;
    }
    while (i < n && a[i] != b[i]) ++i;
    return i;
  };
  size_t i = next_difference(0);
  while (i < n) {
    ByteRun run{i, next_agreement(i)};
    for (;;) {
      const size_t next = next_difference(run.end);
      if (next >= n || next - run.end >= gap) break;
      run.end = next_agreement(next);
    }
    out->push_back(run);
    i = next_difference(run.end);
  }
}

// Joins runs (in order, not overlapping) closer than `gap` to one another,
// as long as a joined run stays within `limit` bytes.
inline void JoinByteRuns(std::vector<ByteRun>* runs, size_t gap, size_t limit) {
  size_t out = 0;
  for (size_t i = 0; i < runs->size(); ++i) {
    const ByteRun r = (*runs)[i];
    if (out > 0) {
      ByteRun& prev = (*runs)[out - 1];
      if (r.begin - prev.end < gap && r.end - prev.begin <= limit) {
        prev.end = r.end;
        continue;
      }
    }
    (*runs)[out++] = r;
  }
  runs->resize(out);
}

}  // namespace pdx
