#include "platform/engine/internal/secondary_index.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/engine/error.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/journal.h"
#include "platform/engine/internal/primary_index.h"
#include "platform/engine/table.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

constexpr uint8_t kFlagCaseInsensitive = 0x01;
constexpr uint8_t kFlagDescending = 0x10;
constexpr uint8_t kFlagUnique = 0x20;


void PutEncoded(char* p, int bytes, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int k = bytes - 1; k >= 0; --k) {
    p[k] = static_cast<char>(u & 0xFF);
    u >>= 8;
  }
  p[0] = static_cast<char>(static_cast<uint8_t>(p[0]) ^ 0x80);
}

// Case-insensitive indexes store their Alpha values in capitals (seen in
// files the original engine wrote).  Capitals by the table's code page.
unsigned char Capital(uint16_t code_page, unsigned char c) {
  if (code_page == kCodePage1251) return text::UpperChar1251(c);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (code_page == 1252 && c >= 0xE0 && c <= 0xFE && c != 0xF7) {
    return static_cast<unsigned char>(c - 32);
  }
  return c;
}

}  // namespace

RowLayout MakeRowLayout(const Header& table, const SecondaryIndex& index) {
  RowLayout l;
  l.keyed = table.num_key_fields > 0;
  std::vector<KeyField> kf;
  int off = 0;
  for (int pos : index.positions) {
    FieldDef f = table.fields[pos];
    l.fields.push_back(f);
    l.field_numbers.push_back(
        static_cast<uint16_t>((pos + 1) | (index.def.descending ? 0x8000 : 0)));
    kf.push_back(KeyField{f.type, off, FieldBytes(f), index.def.descending,
                          index.def.case_insensitive});
    off += FieldBytes(f);
  }
  l.index_bytes = off;
  l.index_order = KeyOrder(kf, table.sort_order, false);
  auto own = [&](const char* name, FieldType t, int size) {
    l.fields.push_back(FieldDef{name, t, size});
    l.field_numbers.push_back(static_cast<uint16_t>(l.fields.size()));
  };
  if (l.keyed) {
    for (int k = 0; k < table.num_key_fields; ++k) {
      const FieldDef& f = table.fields[k];
      l.fields.push_back(f);
      l.field_numbers.push_back(static_cast<uint16_t>(l.fields.size()));
      kf.push_back(KeyField{f.type, off, FieldBytes(f)});
      off += FieldBytes(f);
    }
    own("Blk Num", FieldType::kShort, 2);
    l.key_fields = static_cast<int>(index.positions.size()) + table.num_key_fields;
  } else {
    own("Tup No", FieldType::kLong, 4);
    kf.push_back(KeyField{FieldType::kLong, off, 4});
    off += 4;
    own("Blk Num", FieldType::kShort, 2);
    kf.push_back(KeyField{FieldType::kShort, off, 2});
    off += 2;
    own("Tup Offset", FieldType::kShort, 2);
    l.key_fields = static_cast<int>(index.positions.size()) + 2;
  }
  l.order = KeyOrder(kf, table.sort_order, false);
  for (const FieldDef& f : l.fields) l.record_size += FieldBytes(f);
  return l;
}

SecondaryIndex ReadSecondaryIndexDef(Env* env, const std::string& dir, const std::string& x_file,
                                     const Header& h, const Header& table) {
  const std::string path = JoinPath(dir, x_file);
  ParsedFileName name;
  ParseFileName(x_file, &name);
  if (!IsSecondaryRows(h.file_type)) {
    Corrupt(path, "not a secondary index (file type " + std::to_string(h.file_type) + ")");
  }
  int m = h.num_key_fields - (table.num_key_fields > 0 ? table.num_key_fields : 2);
  if (m < 1 || static_cast<size_t>(m) > h.field_numbers.size()) {
    Corrupt(path, "index field count disagrees with its table");
  }
  SecondaryIndex si;
  si.composite = name.composite;
  si.x_file = x_file;
  si.y_file = FindTableFile(env, dir, IndexTreeFileName(x_file));
  uint8_t flags = static_cast<uint8_t>(h.raw[kIndexOptionsOffset]);
  for (int i = 0; i < m; ++i) {
    int pos = (h.field_numbers[i] & 0x7FFF) - 1;
    if (pos < 0 || pos >= static_cast<int>(table.fields.size())) {
      Corrupt(path, "index names field " + std::to_string(pos + 1) + " the table lacks");
    }
    if (h.field_numbers[i] & 0x8000) si.def.descending = true;
    si.positions.push_back(pos);
    si.def.fields.push_back(table.fields[pos].name);
  }
  si.def.case_insensitive = (flags & kFlagCaseInsensitive) != 0;
  si.def.unique = (flags & kFlagUnique) != 0;
  si.def.descending = si.def.descending || (flags & kFlagDescending) != 0;
  si.def.name = si.composite ? h.index_name : table.fields[si.positions[0]].name;
  return si;
}

std::vector<SecondaryIndex> FindSecondaryIndexes(Env* env, const std::string& dir,
                                                 const std::string& table_file,
                                                 const Header& table) {
  std::vector<SecondaryIndex> out;
  for (const std::string& e : ListIndexRowsFiles(env, dir, BaseOf(table_file))) {
    auto x = DataFile::Open(env, JoinPath(dir, e), false);
    out.push_back(ReadSecondaryIndexDef(env, dir, e, x->header(), table));
  }
  return out;
}

void NameIndexFiles(Env* env, const std::string& dir, const std::string& table_file,
                    const Header& table, SecondaryIndex* index) {
  const IndexDef& d = index->def;
  const std::string base = BaseOf(table_file);
  bool plain = index->positions.size() == 1 && !d.case_insensitive && !d.descending &&
               !d.unique && d.name == table.fields[index->positions[0]].name;
  if (plain) {
    const std::string x_file = IndexFileName(base, index->positions[0] + 1);
    if (FindTableFile(env, dir, x_file).empty()) {
      index->composite = false;
      index->x_file = x_file;
      index->y_file = IndexTreeFileName(x_file);
      return;
    }
  }
  for (int n = 0; !CompositeIndexFileName(base, n).empty(); ++n) {
    const std::string x_file = CompositeIndexFileName(base, n);
    if (FindTableFile(env, dir, x_file).empty()) {
      index->composite = true;
      index->x_file = x_file;
      index->y_file = IndexTreeFileName(x_file);
      return;
    }
  }
  FailFile(ErrorKind::kInvalid, table_file, "too many secondary indexes");
}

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

// The rows of one index while it is built: added in table order, then sorted.
class IndexRows {
 public:
  IndexRows(const Header& table, const SecondaryIndex& index);
  IndexRows(const IndexRows&) = delete;
  IndexRows& operator=(const IndexRows&) = delete;

  const SecondaryIndex& index() const { return index_; }
  const RowLayout& layout() const { return maker_.layout(); }
  // Adds the row of the record `rec`, the `number`-th record of the table
  // (from 1), found at `slot` of data block `block`.
  void Add(const char* rec, uint16_t block, int slot, int64_t number) {
    maker_.Make(rec, block, slot, number, row_.data());
    const uint64_t at = rows_.Add(row_.data());
    entries_.push_back(SortEntry{chunks_.At(at, 0), at});
  }
  // Sorts the rows by normalized keys (bytes that compare by memcmp as the
  // index orders its rows); rows with equal keys keep their table order.  A
  // unique index over records with equal index fields raises kKeyViolation.
  void Sort(const std::string& table_name);

  size_t size() const { return entries_.size(); }
  // Writes the i-th row, full width, to `out`.
  void Row(size_t i, char* out) const { rows_.Expand(entries_[i].row, out); }
  // Readies the i-th row for Row(): the rows are read in sorted order, which
  // is at random in memory.
  void Prefetch(size_t i) const { __builtin_prefetch(rows_.At(entries_[i].row)); }

 private:
  const SecondaryIndex& index_;
  RowMaker maker_;
  ShortRows rows_;
  KeyChunks chunks_;
  WorkArray<SortEntry> entries_;
  std::string row_;  // the row being made
};

IndexRows::IndexRows(const Header& h, const SecondaryIndex& index)
    : index_(index),
      maker_(h, index),
      rows_(static_cast<size_t>(layout().record_size), static_cast<size_t>(layout().index_bytes),
            h.num_records),
      chunks_(layout().order, rows_),
      entries_(h.num_records),
      row_(static_cast<size_t>(layout().record_size), '\0') {}

}  // namespace

RowMaker::RowMaker(const Header& h, const SecondaryIndex& index)
    : layout_(MakeRowLayout(h, index)) {
  const std::vector<int> offsets = FieldOffsets(h.fields);
  int to = 0;
  for (int pos : index.positions) {
    const int n = FieldBytes(h.fields[pos]);
    parts_.push_back(Part{offsets[pos], to, n,
                          index.def.case_insensitive && h.fields[pos].type == FieldType::kAlpha});
    to += n;
  }
  for (int c = 0; c < 256; ++c) capitals_[c] = Capital(h.code_page, static_cast<unsigned char>(c));
}

void RowMaker::Make(const char* rec, uint16_t block, int slot, int64_t number, char* r) const {
  for (const Part& p : parts_) {
    if (p.capitals) {
      // Zero stays zero: the padding after an Alpha value (zero bytes, as
      // a rule) is copied as it is, and only the rest mapped byte by byte.
      static const char kZeros[256] = {};
      const char* from = rec + p.from;
      const size_t bytes = static_cast<size_t>(p.bytes);
      size_t n = strnlen(from, bytes);
      if (std::memcmp(from + n, kZeros, bytes - n) == 0) {
        std::memset(r + p.to + n, 0, bytes - n);
      } else {
        n = bytes;
      }
      for (size_t k = 0; k < n; ++k) {
        r[p.to + k] = static_cast<char>(capitals_[static_cast<uint8_t>(from[k])]);
      }
    } else {
      std::memcpy(r + p.to, rec + p.from, p.bytes);
    }
  }
  const int ib = layout_.index_bytes;
  if (layout_.keyed) {
    const int primary_bytes = layout_.record_size - 2 - ib;
    std::memcpy(r + ib, rec, primary_bytes);
    PutEncoded(r + ib + primary_bytes, 2, block);
  } else {
    PutEncoded(r + ib, 4, number);
    PutEncoded(r + ib + 4, 2, block);
    PutEncoded(r + ib + 6, 2, slot);
  }
}

namespace {

void IndexRows::Sort(const std::string& table_name) {
  SortEntries(entries_, chunks_);
  if (!index_.def.unique || size() < 2) return;
  std::string a(row_.size(), '\0'), b(row_.size(), '\0');
  Row(0, a.data());
  for (size_t i = 1; i < size(); ++i) {
    Row(i, b.data());
    if (layout().index_order.Compare(a.data(), b.data()) == 0) {
      FailFile(ErrorKind::kKeyViolation, table_name,
           "key violation: index " + index_.def.name + " is unique but records share a value");
    }
    a.swap(b);
  }
}

// Gives every record of the table to each of `into`, in table order.
void CollectRows(Table& t, const std::vector<IndexRows*>& into) {
  const Header& h = t.header();
  int64_t number = 0;
  // Straight along the chain, a block at a time: the records of one block
  // stay in place while it is read.
  DataFile& df = t.data_file();
  uint16_t prev = 0;
  size_t steps = 0;
  for (uint16_t b = h.first_block; b != 0; prev = b, b = df.NextBlock(b)) {
    if (++steps > h.total_blocks || df.PrevBlock(b) != prev) {
      Corrupt(df.path(), "block chain broken at block " + std::to_string(b));
    }
    const int count = df.RecordCount(b);
    const char* block = count > 0 ? df.Record(b, 0) : nullptr;
    for (int slot = 0; slot < count; ++slot) {
      const char* rec = block + static_cast<size_t>(slot) * h.record_size;
      ++number;
      for (IndexRows* rows : into) rows->Add(rec, b, slot, number);
    }
  }
}

// Writes the .X and .Y files of an index from its sorted rows: each through
// a temporary file, synced, then renamed into place (the .Y first).
void WriteIndexFiles(Env* env, Table& t, const IndexRows& rows) {
  const SecondaryIndex& index = rows.index();
  const RowLayout& l = rows.layout();
  const bool keyed = l.keyed;
  FileType type = index.composite
                      ? (keyed ? FileType::kCompositeRows : FileType::kCompositeRowsNonMaintained)
                      : (keyed ? FileType::kSecondaryRows : FileType::kSecondaryRowsNonMaintained);
  uint8_t flags = (index.def.case_insensitive ? kFlagCaseInsensitive : 0) |
                  (index.def.descending ? kFlagDescending : 0) |
                  (index.def.unique ? kFlagUnique : 0);
  // Sized for the rows it holds now, with room to grow; a table too large
  // for the level's largest blocks is refused before anything is written.
  std::string x_path = JoinPath(t.dir(), index.x_file);
  RequireBlockRoom(x_path, l.record_size, rows.size(), t.header().version);
  int block_code = ChooseBlockCode(l.record_size, rows.size(), t.header().version);
  Header xh = BuildDataHeader(
      t.name(), l.fields, l.key_fields, type, block_code, FamilyOf(t.header()), l.field_numbers,
      index.composite ? index.def.name : "", flags, static_cast<uint8_t>(index.positions[0] + 1));
  std::string tmp = TemporaryName(x_path);
  std::vector<IndexLeaf> leaves;
  {
    auto x = DataFile::Create(env, tmp, std::move(xh));
    // The sorted rows go to the file a megabyte of whole blocks at a time,
    // so that they need not all be laid out in memory at once.
    const size_t n = rows.size();
    const size_t rs = static_cast<size_t>(l.record_size);
    const size_t per_block = static_cast<size_t>(x->capacity());
    const size_t batch_blocks = std::max<size_t>(1, (1u << 20) / x->header().block_size());
    const size_t batch_rows = batch_blocks * per_block;
    int key_bytes = 0;
    for (int k = 0; k < l.key_fields; ++k) key_bytes += FieldBytes(l.fields[k]);
    constexpr size_t kAhead = 16;
    std::string batch(std::min(n, batch_rows) * rs, '\0');
    for (size_t first = 0; first < n; first += batch_rows) {
      const size_t m = std::min(batch_rows, n - first);
      for (size_t r = 0; r < m; ++r) {
        if (first + r + kAhead < n) rows.Prefetch(first + r + kAhead);
        rows.Row(first + r, batch.data() + r * rs);
      }
      // Block k holds rows (k-1)*per_block onwards: the tree needs their first keys.
      for (size_t r = 0; r < m; r += per_block) {
        leaves.push_back(IndexLeaf{std::string(batch.data() + r * rs, key_bytes),
                                   static_cast<uint16_t>((first + r) / per_block + 1),
                                   static_cast<uint32_t>(std::min(per_block, m - r))});
      }
      x->BulkLoad(batch.data(), m);
    }
    // The header is written again after the rows, with its change counter
    // moved on, also when there are none (an empty table's index).
    x->mutable_header().num_records = static_cast<uint32_t>(n);
    x->Sync();
    WriteIndexTree(env, JoinPath(t.dir(), index.y_file), x->header(),
                   index.composite ? FileType::kCompositeTree : FileType::kSecondaryTree, leaves,
                   t.journal());
  }
  if (t.journal() != nullptr) {
    t.journal()->Replace(tmp, x_path);
  } else {
    env->Rename(tmp, x_path);
  }
}

}  // namespace

RowSet MakeRows(Table& t, const SecondaryIndex& index, const RowLayout& l) {
  IndexRows rows(t.header(), index);
  CollectRows(t, {&rows});
  rows.Sort(t.name());
  RowSet out;
  out.row_size = static_cast<size_t>(l.record_size);
  out.data.resize(rows.size() * out.row_size);
  for (size_t i = 0; i < rows.size(); ++i) rows.Row(i, out.data.data() + i * out.row_size);
  return out;
}

void BuildSecondaryIndex(Env* env, Table& t, const SecondaryIndex& index) {
  BuildSecondaryIndexes(env, t, {index});
}

void BuildSecondaryIndexes(Env* env, Table& t, const std::vector<SecondaryIndex>& indexes) {
  if (indexes.empty()) return;
  const Header& h = t.header();
  if (!h.has_extension()) {
    FailFile(ErrorKind::kUnsupported, t.name(), "secondary indexes of tables before level 4");
  }
  std::vector<std::unique_ptr<IndexRows>> rows;
  std::vector<IndexRows*> into;
  for (const SecondaryIndex& si : indexes) {
    rows.push_back(std::make_unique<IndexRows>(h, si));
    into.push_back(rows.back().get());
  }
  CollectRows(t, into);
  // One index at a time, each one's memory given back once it is written.
  for (std::unique_ptr<IndexRows>& r : rows) {
    r->Sort(t.name());
    WriteIndexFiles(env, t, *r);
    r.reset();
  }
}

}  // namespace pdx
