#include "platform/engine/internal/row_sort.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/engine/error.h"
#include "platform/engine/testing.h"

namespace pdx {
namespace {

// With the rest of a process that builds an index (its code, the block
// caches, the files' buffers: some 20 MB at a million books), a build stays
// within 64 MB.
constexpr size_t kDefaultSortBudget = size_t{32} << 20;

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
  void clear() { size_ = 0; }
  // Room for `n` values in all.
  void reserve(size_t n) { buffer_.Reserve(n * sizeof(T), size_ * sizeof(T)); }
  // Gives the memory back.
  void Release() {
    buffer_ = WorkBuffer();
    size_ = 0;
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
// memory is slow to touch.  The runs in the spill file hold short rows too.
class ShortRowFormat {
 public:
  ShortRowFormat(size_t row_size, size_t index_bytes)
      : row_size_(row_size), index_bytes_(index_bytes) {}
  size_t row_size() const { return row_size_; }
  // The most bytes a short row takes.
  size_t max_bytes() const { return 2 + row_size_; }
  // The bytes of the short row at `p`.
  size_t Bytes(const char* p) const { return 2 + StoredIndexBytes(p) + row_size_ - index_bytes_; }
  // The stored (not trimmed) bytes of the index fields of the row at `p`.
  size_t StoredIndexBytes(const char* p) const {
    uint16_t n;
    std::memcpy(&n, p, 2);
    return n;
  }
  const char* IndexBytes(const char* p) const { return p + 2; }
  // Writes the short form of the full row `row` to `p` (room for
  // max_bytes()); returns its bytes.
  size_t Shorten(const char* row, char* p) const {
    size_t n = index_bytes_;
    while (n > 0 && row[n - 1] == 0) --n;
    const uint16_t count = static_cast<uint16_t>(n);
    std::memcpy(p, &count, 2);
    std::memcpy(p + 2, row, n);
    std::memcpy(p + 2 + n, row + index_bytes_, row_size_ - index_bytes_);
    return 2 + n + (row_size_ - index_bytes_);
  }
  // Byte `pos` of the full row whose short form is at `p`.
  uint8_t Byte(const char* p, size_t pos) const {
    const size_t n = StoredIndexBytes(p);
    if (pos < n) return static_cast<uint8_t>(p[2 + pos]);
    if (pos < index_bytes_) return 0;
    return static_cast<uint8_t>(p[2 + n + (pos - index_bytes_)]);
  }
  // Writes the full row whose short form is at `p` to `out` (row_size bytes).
  void Expand(const char* p, char* out) const {
    const size_t n = StoredIndexBytes(p);
    std::memcpy(out, p + 2, n);
    std::memset(out + n, 0, index_bytes_ - n);
    std::memcpy(out + index_bytes_, p + 2 + n, row_size_ - index_bytes_);
  }

 private:
  size_t row_size_, index_bytes_;
};

// Short rows one after another in one buffer, which grows to at most
// `limit` bytes unless one row needs more.
class ShortRows {
 public:
  ShortRows(const ShortRowFormat& format, size_t expected, size_t limit)
      : format_(format), limit_(limit) {
    // Pages are touched only as rows come.
    data_.Reserve(std::min(expected * format.max_bytes(), limit), 0);
  }
  size_t bytes() const { return size_; }
  // Adds a full row; returns its offset, which orders rows as they were added.
  uint64_t Add(const char* row) {
    const size_t most = format_.max_bytes();
    if (size_ + most > data_.capacity()) {
      const size_t want = std::max(std::min(2 * data_.capacity(), limit_), size_ + most);
      data_.Reserve(std::max<size_t>(want, 4096), size_);
    }
    const uint64_t at = size_;
    size_ += format_.Shorten(row, data_.data() + size_);
    return at;
  }
  const char* At(uint64_t at) const { return data_.data() + at; }
  // Forgets the rows, keeping the memory.
  void Clear() { size_ = 0; }
  // Gives the memory back.
  void Release() {
    data_ = WorkBuffer();
    size_ = 0;
  }

 private:
  const ShortRowFormat& format_;
  size_t limit_;
  WorkBuffer data_;
  size_t size_ = 0;
};

// The normalized key of a row (KeyOrder::Normalize), 8 bytes at a time as a
// big-endian number; bytes past the key's end read as 0 (every row's key
// has the same length).
class KeyChunks {
 public:
  KeyChunks(const KeyOrder& order, const ShortRowFormat& format)
      : format_(format), sources_(order.ByteSources()) {
    key_bytes_ = sources_.size();
    for (size_t i = 0; i < key_bytes_; ++i)
      in_order_ = in_order_ && sources_[i].offset == static_cast<int>(i);
    static const uint8_t kZero[256] = {};
    sources_.resize((key_bytes_ + 7) / 8 * 8, KeyOrder::ByteSource{kZero, 0});
  }
  size_t key_bytes() const { return key_bytes_; }
  // The chunk at `depth` of the short row at `p`.
  uint64_t At(const char* p, size_t depth) const {
    const KeyOrder::ByteSource* s = sources_.data() + depth;
    uint64_t v = 0;
    if (in_order_ && depth + 8 <= format_.StoredIndexBytes(p)) {
      // All 8 bytes lie in the stored part of the index fields.
      const auto* b = reinterpret_cast<const uint8_t*>(format_.IndexBytes(p)) + depth;
      for (int k = 0; k < 8; ++k) v = v << 8 | s[k].map[b[k]];
    } else {
      for (int k = 0; k < 8; ++k) v = v << 8 | s[k].map[format_.Byte(p, s[k].offset)];
    }
    return v;
  }
  // <0, 0, >0 as the short row at `a` sorts before, with or after `b`'s.
  int Compare(const char* a, const char* b) const {
    for (size_t depth = 0; depth < key_bytes_; depth += 8) {
      const uint64_t x = At(a, depth), y = At(b, depth);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }

 private:
  const ShortRowFormat& format_;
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
// the entries come in table order.  `spare` is made room in for the radix
// sort's second array.
void SortEntries(WorkArray<SortEntry>& entries, WorkArray<SortEntry>& spare, const ShortRows& rows,
                 const KeyChunks& chunks) {
  struct Range {
    size_t begin, end, depth;
  };
  // Below this many entries std::sort is quicker than a radix sort's passes.
  constexpr size_t kRadixMin = 1024;
  std::vector<Range> todo{{0, entries.size(), 0}};
  while (!todo.empty()) {
    Range r = todo.back();
    todo.pop_back();
    SortEntry* b = entries.data() + r.begin;
    SortEntry* e = entries.data() + r.end;
    // A range comes in table order (each run of equal chunks was left in
    // it), so a stable sort by chunk orders it by (chunk, table order).
    if (r.end - r.begin >= kRadixMin) {
      spare.reserve(entries.size());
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
          if (j - k > kAhead) __builtin_prefetch(rows.At(k[kAhead].row));
          k->chunk = chunks.At(rows.At(k->row), next);
        }
        todo.push_back(Range{static_cast<size_t>(i - entries.data()),
                             static_cast<size_t>(j - entries.data()), next});
      }
      i = j;
    }
  }
}

std::atomic<size_t> sort_budget{kDefaultSortBudget};

// One run of the spill file read back a buffer at a time, its current row
// whole in the buffer.
class RunReader {
 public:
  RunReader(SpillFile* spill, const ShortRowFormat& format, uint64_t at, uint64_t bytes,
            size_t buffer_bytes)
      : spill_(spill),
        format_(format),
        at_(at),
        end_(at + bytes),
        buffer_(std::max(buffer_bytes, 2 * format.max_bytes()), '\0') {}
  // Makes the next row current; false at the run's end.
  bool Advance() {
    pos_ += current_bytes_;
    current_bytes_ = 0;
    if (!Have(2)) return false;
    const size_t n = format_.Bytes(buffer_.data() + pos_);
    if (!Have(n)) Corrupt(spill_->path(), "a sorted run ends inside a row");
    current_bytes_ = n;
    return true;
  }
  const char* row() const { return buffer_.data() + pos_; }

 private:
  // Whether `n` bytes from pos_ are (or can be made) in the buffer.
  bool Have(size_t n) {
    if (len_ - pos_ >= n) return true;
    std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    const size_t more = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - len_, end_ - at_));
    spill_->Read(at_, more, buffer_.data() + len_);
    at_ += more;
    len_ += more;
    return len_ >= n;
  }
  SpillFile* spill_;
  const ShortRowFormat& format_;
  uint64_t at_, end_;  // the part of the run not yet read into the buffer
  std::string buffer_;
  size_t pos_ = 0, len_ = 0, current_bytes_ = 0;
};

}  // namespace

size_t SortBudget() {
  return sort_budget.load(std::memory_order_relaxed);
}

void SetSortBudget(size_t bytes) {
  sort_budget.store(std::max<size_t>(bytes, 1), std::memory_order_relaxed);
}

void ResetSortBudget() {
  SetSortBudget(kDefaultSortBudget);
}

SpillFile::SpillFile(Env* env, std::string path) : env_(env), path_(std::move(path)) {}

SpillFile::~SpillFile() {
  if (file_ == nullptr) return;
  file_.reset();
  try {
    env_->Remove(path_);
  } catch (const EngineError&) {
    // Left to the next open of the table, which removes it as a leftover.
  }
}

uint64_t SpillFile::Append(const char* data, size_t n) {
  if (file_ == nullptr) file_ = env_->Open(path_, OpenMode::kCreate);
  const uint64_t at = size_;
  file_->Write(at, std::string_view(data, n));
  size_ += n;
  return at;
}

void SpillFile::Read(uint64_t at, size_t n, char* out) {
  if (file_ == nullptr || file_->Read(at, n, out) != n) Corrupt(path_, "sorted runs cut short");
}

struct SortedRows::Rep {
  Rep(size_t row_size, size_t index_bytes, const KeyOrder& order, size_t expected,
      size_t memory_budget, SpillFile* spill_file)
      : format(row_size, index_bytes),
        // With a spill file, the rows and their entries share the budget;
        // the entries take two arrays of SortEntry (the radix sort's spare).
        rows(format, expected, spill_file != nullptr ? memory_budget : SIZE_MAX),
        chunks(order, format),
        entries(spill_file != nullptr ? std::min(expected, memory_budget / (2 * sizeof(SortEntry)))
                                      : expected),
        budget(memory_budget),
        spill(spill_file) {}

  // Whether one more row would take the memory past the budget.
  bool Full() const {
    return spill != nullptr && entries.size() > 0 &&
           rows.bytes() + format.max_bytes() + (entries.size() + 1) * 2 * sizeof(SortEntry) >
               budget;
  }
  // Sorts the rows in memory and writes them to the spill file as a run.
  void SpillRun();
  void StartMerge();
  bool NextMerged(char* out);

  ShortRowFormat format;
  ShortRows rows;
  KeyChunks chunks;
  WorkArray<SortEntry> entries, spare;
  size_t budget;
  SpillFile* spill;
  size_t total = 0;
  struct Run {
    uint64_t at, bytes;
  };
  std::vector<Run> runs;
  // Reading: the next entry in memory, or the merge of the runs (a heap of
  // run numbers, the one whose row comes first on top).
  size_t next = 0;
  std::vector<std::unique_ptr<RunReader>> readers;
  std::vector<size_t> heap;
};

void SortedRows::Rep::SpillRun() {
  SortEntries(entries, spare, rows, chunks);
  constexpr size_t kChunk = 1u << 20;
  std::string out;
  out.reserve(kChunk + format.max_bytes());
  Run run{0, 0};
  auto write = [&] {
    const uint64_t at = spill->Append(out.data(), out.size());
    if (run.bytes == 0) run.at = at;
    run.bytes += out.size();
    out.clear();
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const char* p = rows.At(entries[i].row);
    out.append(p, format.Bytes(p));
    if (out.size() >= kChunk) write();
  }
  if (!out.empty()) write();
  runs.push_back(run);
  rows.Clear();
  entries.clear();
}

void SortedRows::Rep::StartMerge() {
  rows.Release();
  entries.Release();
  spare.Release();
  // Each run is read a buffer at a time; together they take at most about
  // the budget.
  const size_t buffer = std::min<size_t>(budget / (runs.size() + 1), 1u << 20);
  for (const Run& r : runs) {
    readers.push_back(std::make_unique<RunReader>(spill, format, r.at, r.bytes, buffer));
    if (readers.back()->Advance()) heap.push_back(readers.size() - 1);
  }
  std::make_heap(heap.begin(), heap.end(), [this](size_t a, size_t b) {
    // The heap's top is its greatest: the row that comes first.  Equal keys
    // come in the order of their runs, which is table order.
    const int c = chunks.Compare(readers[a]->row(), readers[b]->row());
    return c != 0 ? c > 0 : a > b;
  });
}

bool SortedRows::Rep::NextMerged(char* out) {
  if (heap.empty()) return false;
  auto later = [this](size_t a, size_t b) {
    const int c = chunks.Compare(readers[a]->row(), readers[b]->row());
    return c != 0 ? c > 0 : a > b;
  };
  std::pop_heap(heap.begin(), heap.end(), later);
  RunReader& r = *readers[heap.back()];
  format.Expand(r.row(), out);
  if (r.Advance()) {
    std::push_heap(heap.begin(), heap.end(), later);
  } else {
    heap.pop_back();
  }
  return true;
}

SortedRows::SortedRows(size_t row_size, size_t index_bytes, const KeyOrder& order, size_t expected,
                       size_t budget, SpillFile* spill)
    : rep_(std::make_unique<Rep>(row_size, index_bytes, order, expected, budget, spill)) {}

SortedRows::~SortedRows() = default;

void SortedRows::Add(const char* row) {
  Rep& r = *rep_;
  if (r.Full()) r.SpillRun();
  const uint64_t at = r.rows.Add(row);
  r.entries.push_back(SortEntry{r.chunks.At(r.rows.At(at), 0), at});
  ++r.total;
}

void SortedRows::Sort() {
  Rep& r = *rep_;
  if (r.runs.empty()) {
    SortEntries(r.entries, r.spare, r.rows, r.chunks);
    r.spare.Release();
    return;
  }
  if (r.entries.size() > 0) r.SpillRun();
  r.StartMerge();
}

size_t SortedRows::size() const {
  return rep_->total;
}

bool SortedRows::spilled() const {
  return !rep_->runs.empty();
}

bool SortedRows::Next(char* out) {
  Rep& r = *rep_;
  if (!r.runs.empty()) return r.NextMerged(out);
  if (r.next >= r.entries.size()) return false;
  // The rows are read in sorted order, which is at random in memory.
  constexpr size_t kAhead = 16;
  if (r.next + kAhead < r.entries.size())
    __builtin_prefetch(r.rows.At(r.entries[r.next + kAhead].row));
  r.format.Expand(r.rows.At(r.entries[r.next].row), out);
  ++r.next;
  return true;
}

}  // namespace pdx
