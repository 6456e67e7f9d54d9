// The runs of bytes in which two images of one piece of a file differ: a
// batch logs and writes those, not whole blocks, when it knows what the
// file holds.
#pragma once

#include <bit>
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
// The images are compared a word at a time; a word that differs tells by
// its lowest and highest differing bytes where the equal stretches around
// it end, so a block whose records moved (most bytes differ, some agree by
// chance) costs no more to scan than one that did not change.
inline void AppendByteRuns(const char* a, const char* b, size_t n, size_t gap,
                           std::vector<ByteRun>* out) {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  constexpr bool kLittle = std::endian::native == std::endian::little;
  auto diff = [&](size_t i) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    return x ^ y;
  };
  // The first and one past the last differing byte of a word that differs.
  auto first_in = [&](uint64_t x) {
    return static_cast<size_t>(kLittle ? std::countr_zero(x) : std::countl_zero(x)) / 8;
  };
  auto end_in = [&](uint64_t x) {
    return 8 - static_cast<size_t>(kLittle ? std::countl_zero(x) : std::countr_zero(x)) / 8;
  };
  bool open = false;  // a run is open: [begin, last) holds its differences so far
  size_t begin = 0;
  size_t last = 0;
  // Takes the differing bytes [from, to) into the open run, or closes it
  // and opens another when the equal bytes before them are `gap` or more.
  auto take = [&](size_t from, size_t to) {
    if (open && from - last >= gap) {
      out->push_back(ByteRun{begin, last});
      open = false;
    }
    if (!open) {
      begin = from;
      open = true;
    }
    last = to;
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t x = diff(i);
    if (x == 0) continue;
    if (gap >= 8) {
      // Equal bytes inside the word are fewer than the gap: one stretch.
      take(i + first_in(x), i + end_in(x));
    } else {
      for (size_t k = i; k < i + 8; ++k) {
        if (a[k] != b[k]) take(k, k + 1);
      }
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) take(i, i + 1);
  }
  if (open) out->push_back(ByteRun{begin, last});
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
