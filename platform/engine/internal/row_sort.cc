#include "platform/engine/internal/row_sort.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace pdx {
namespace {

// Memory for the large arrays of an index build, obtained without being
// cleared (every byte used is written first).  Arrays of some megabytes ask
// the system for large pages: a build fills tens of megabytes of fresh
// memory once, and taking it 4 KB at a time costs more than the sort.
class WorkBuffer {
 public:
  char* data() const { return data_.get(); }
  size_t capacity() const { return capacity_; }
  // Room for `bytes`; the first `keep` bytes stay as they were.
  void Reserve(size_t bytes, size_t keep) {
    if (bytes <= capacity_) return;
    constexpr size_t kLarge = 2u << 20;
    char* p = nullptr;
    if (bytes >= kLarge) {
      bytes = (bytes + kLarge - 1) / kLarge * kLarge;
      p = static_cast<char*>(std::aligned_alloc(kLarge, bytes));
#ifdef MADV_HUGEPAGE
      if (p != nullptr) madvise(p, bytes, MADV_HUGEPAGE);  // a hint: no harm when refused
#endif
    } else {
      p = static_cast<char*>(std::malloc(bytes));
    }
    if (p == nullptr) throw std::bad_alloc();
    if (keep > 0) std::memcpy(p, data_.get(), keep);
    data_.reset(p);
    capacity_ = bytes;
  }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> data_;
  size_t capacity_ = 0;
};

// An array of plain values in a WorkBuffer.
template <typename T>
class WorkArray {
 public:
  explicit WorkArray(size_t expected = 0) { buffer_.Reserve(expected * sizeof(T), 0); }
  T* data() const { return reinterpret_cast<T*>(buffer_.data()); }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  void push_back(const T& v) {
    if ((size_ + 1) * sizeof(T) > buffer_.capacity()) {
      buffer_.Reserve(std::max<size_t>(2 * buffer_.capacity(), 64 * sizeof(T)), size_ * sizeof(T));
    }
    data()[size_++] = v;
  }

 private:
  WorkBuffer buffer_;
  size_t size_ = 0;
};

// The rows of an index while it is built, kept short: each row's index
// fields lose their trailing zero bytes (the padding of Alpha values, most of
// a wide field) and get them back when the row is written out.  A short row
// is [u16 n][the index fields' first n bytes][the rest of the row].  Short
// titles in a wide Alpha field take a fraction of the memory, and fresh
// memory is slow to touch.
class ShortRows {
 public:
  ShortRows(size_t row_size, size_t index_bytes, size_t expected)
      : row_size_(row_size), index_bytes_(index_bytes) {
    data_.Reserve(expected * (row_size + 2), 0);  // pages are touched only as rows come
  }
  // Adds a full row; returns its offset, which orders rows as they were added.
  uint64_t Add(const char* row) {
    size_t n = index_bytes_;
    while (n > 0 && row[n - 1] == 0) --n;
    const size_t bytes = 2 + n + (row_size_ - index_bytes_);
    if (size_ + bytes > data_.capacity())
      data_.Reserve(std::max(2 * data_.capacity(), size_ + bytes), size_);
    char* p = data_.data() + size_;
    const uint16_t count = static_cast<uint16_t>(n);
    std::memcpy(p, &count, 2);
    std::memcpy(p + 2, row, n);
    std::memcpy(p + 2 + n, row + index_bytes_, row_size_ - index_bytes_);
    const uint64_t at = size_;
    size_ += bytes;
    return at;
  }
  const char* At(uint64_t at) const { return data_.data() + at; }
  // The stored (not trimmed) bytes of the index fields of the row at `at`.
  size_t StoredIndexBytes(uint64_t at) const {
    uint16_t n;
    std::memcpy(&n, At(at), 2);
    return n;
  }
  const char* IndexBytes(uint64_t at) const { return At(at) + 2; }
  // Byte `pos` of the full row at `at`.
  uint8_t Byte(uint64_t at, size_t pos) const {
    const char* p = At(at);
    uint16_t n;
    std::memcpy(&n, p, 2);
    if (pos < n) return static_cast<uint8_t>(p[2 + pos]);
    if (pos < index_bytes_) return 0;
    return static_cast<uint8_t>(p[2 + n + (pos - index_bytes_)]);
  }
  // Writes the full row at `at` to `out` (row_size bytes).
  void Expand(uint64_t at, char* out) const {
    const char* p = At(at);
    uint16_t n;
    std::memcpy(&n, p, 2);
    std::memcpy(out, p + 2, n);
    std::memset(out + n, 0, index_bytes_ - n);
    std::memcpy(out + index_bytes_, p + 2 + n, row_size_ - index_bytes_);
  }

 private:
  size_t row_size_, index_bytes_;
  WorkBuffer data_;
  size_t size_ = 0;
};

// The normalized key of a row (KeyOrder::Normalize), 8 bytes at a time as a
// big-endian number; bytes past the key's end read as 0 (every row's key
// has the same length).
class KeyChunks {
 public:
  KeyChunks(const KeyOrder& order, const ShortRows& rows)
      : rows_(rows), sources_(order.ByteSources()) {
    key_bytes_ = sources_.size();
    for (size_t i = 0; i < key_bytes_; ++i)
      in_order_ = in_order_ && sources_[i].offset == static_cast<int>(i);
    static const uint8_t kZero[256] = {};
    sources_.resize((key_bytes_ + 7) / 8 * 8, KeyOrder::ByteSource{kZero, 0});
  }
  size_t key_bytes() const { return key_bytes_; }
  void Prefetch(uint64_t row) const { __builtin_prefetch(rows_.At(row)); }
  uint64_t At(uint64_t row, size_t depth) const {
    const KeyOrder::ByteSource* s = sources_.data() + depth;
    uint64_t v = 0;
    if (in_order_ && depth + 8 <= rows_.StoredIndexBytes(row)) {
      // All 8 bytes lie in the stored part of the index fields.
      const auto* p = reinterpret_cast<const uint8_t*>(rows_.IndexBytes(row)) + depth;
      for (int k = 0; k < 8; ++k) v = v << 8 | s[k].map[p[k]];
    } else {
      for (int k = 0; k < 8; ++k) v = v << 8 | s[k].map[rows_.Byte(row, s[k].offset)];
    }
    return v;
  }

 private:
  const ShortRows& rows_;
  std::vector<KeyOrder::ByteSource> sources_;
  size_t key_bytes_ = 0;
  bool in_order_ = true;  // key byte i is row byte i (the layouts' keys lead their rows)
};

// A row's place in the sort: 8 bytes of its normalized key from the depth
// being sorted, and the row's offset among the short rows (table order).
struct SortEntry {
  uint64_t chunk;
  uint64_t row;
  bool operator<(const SortEntry& o) const {
    return chunk != o.chunk ? chunk < o.chunk : row < o.row;
  }
};

// Sorts [b, e) by chunk, keeping the order of equal chunks: a radix sort,
// least significant byte first, that skips the bytes all entries share.
// `spare` has room for e - b entries.
void RadixSortByChunk(SortEntry* b, SortEntry* e, SortEntry* spare) {
  const size_t n = static_cast<size_t>(e - b);
  uint32_t counts[8][256] = {};
  for (const SortEntry* i = b; i != e; ++i) {
    uint64_t c = i->chunk;
    for (int k = 0; k < 8; ++k, c >>= 8) ++counts[k][c & 0xFF];
  }
  SortEntry* from = b;
  SortEntry* to = spare;
  for (int k = 0; k < 8; ++k) {
    uint32_t* count = counts[k];
    if (count[(b->chunk >> (8 * k)) & 0xFF] == n) continue;  // every entry has this byte
    size_t at = 0;
    for (int v = 0; v < 256; ++v) {
      size_t c = count[v];
      count[v] = static_cast<uint32_t>(at);
      at += c;
    }
    for (const SortEntry* i = from; i != from + n; ++i)
      to[count[(i->chunk >> (8 * k)) & 0xFF]++] = *i;
    std::swap(from, to);
  }
  if (from != b) std::memcpy(b, from, n * sizeof(SortEntry));
}

// Sorts entries by the whole normalized key of their rows, then by table
// order: by the chunk at depth 0, then each run of equal chunks again by the
// next 8 bytes, and so on.  entries[i].chunk holds the chunk at depth 0 and
// the entries come in table order.
void SortEntries(WorkArray<SortEntry>& entries, const KeyChunks& chunks) {
  struct Range {
    size_t begin, end, depth;
  };
  // Below this many entries std::sort is quicker than a radix sort's passes.
  constexpr size_t kRadixMin = 1024;
  WorkArray<SortEntry> spare;
  std::vector<Range> todo{{0, entries.size(), 0}};
  while (!todo.empty()) {
    Range r = todo.back();
    todo.pop_back();
    SortEntry* b = entries.data() + r.begin;
    SortEntry* e = entries.data() + r.end;
    // A range comes in table order (each run of equal chunks was left in
    // it), so a stable sort by chunk orders it by (chunk, table order).
    if (r.end - r.begin >= kRadixMin) {
      if (spare.data() == nullptr) spare = WorkArray<SortEntry>(entries.size());
      RadixSortByChunk(b, e, spare.data());
    } else {
      std::sort(b, e);
    }
    const size_t next = r.depth + 8;
    if (next >= chunks.key_bytes()) continue;
    for (SortEntry* i = b; i != e;) {
      SortEntry* j = i + 1;
      while (j != e && j->chunk == i->chunk) ++j;
      if (j - i > 1) {
        // The rows lie at random in memory: each is asked for a few ahead.
        constexpr ptrdiff_t kAhead = 8;
        for (SortEntry* k = i; k != j; ++k) {
          if (j - k > kAhead) chunks.Prefetch(k[kAhead].row);
          k->chunk = chunks.At(k->row, next);
        }
        todo.push_back(Range{static_cast<size_t>(i - entries.data()),
                             static_cast<size_t>(j - entries.data()), next});
      }
      i = j;
    }
  }
}

}  // namespace

struct SortedRows::Rep {
  Rep(size_t row_size, size_t index_bytes, const KeyOrder& order, size_t expected)
      : rows(row_size, index_bytes, expected), chunks(order, rows), entries(expected) {}
  ShortRows rows;
  KeyChunks chunks;
  WorkArray<SortEntry> entries;
};

SortedRows::SortedRows(size_t row_size, size_t index_bytes, const KeyOrder& order, size_t expected)
    : rep_(std::make_unique<Rep>(row_size, index_bytes, order, expected)) {}

SortedRows::~SortedRows() = default;

void SortedRows::Add(const char* row) {
  const uint64_t at = rep_->rows.Add(row);
  rep_->entries.push_back(SortEntry{rep_->chunks.At(at, 0), at});
}

void SortedRows::Sort() {
  SortEntries(rep_->entries, rep_->chunks);
}

size_t SortedRows::size() const {
  return rep_->entries.size();
}

void SortedRows::Row(size_t i, char* out) const {
  rep_->rows.Expand(rep_->entries[i].row, out);
}

void SortedRows::Prefetch(size_t i) const {
  __builtin_prefetch(rep_->rows.At(rep_->entries[i].row));
}

}  // namespace pdx
