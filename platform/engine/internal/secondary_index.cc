#include "platform/engine/internal/secondary_index.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/pager.h"
#include "platform/engine/internal/primary_index.h"
#include "platform/engine/internal/record_source.h"
#include "platform/engine/internal/row_sort.h"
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
    kf.push_back(
        KeyField{f.type, off, FieldBytes(f), index.def.descending, index.def.case_insensitive});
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
                                                 const std::vector<std::string>& rows_files,
                                                 const Header& table) {
  std::vector<SecondaryIndex> out;
  for (const std::string& e : rows_files) {
    auto x = DataFile::Open(env, JoinPath(dir, e), false);
    out.push_back(ReadSecondaryIndexDef(env, dir, e, x->header(), table));
  }
  return out;
}

void NameIndexFiles(Env* env, const std::string& dir, const std::string& table_file,
                    const Header& table, SecondaryIndex* index) {
  const IndexDef& d = index->def;
  const std::string base = BaseOf(table_file);
  // A name is free when no entry of the directory has it without regard to
  // case; the family's entries answer for every name tried.
  const std::vector<std::string> entries = env->ListDirFamily(dir, base);
  auto taken = [&entries](const std::string& name) {
    for (const std::string& e : entries) {
      if (SameFileName(e, name)) return true;
    }
    return false;
  };
  bool plain = index->positions.size() == 1 && !d.case_insensitive && !d.descending && !d.unique &&
               d.name == table.fields[index->positions[0]].name;
  if (plain) {
    const std::string x_file = IndexFileName(base, index->positions[0] + 1);
    if (!taken(x_file)) {
      index->composite = false;
      index->x_file = x_file;
      index->y_file = IndexTreeFileName(x_file);
      return;
    }
  }
  for (int n = 0; !CompositeIndexFileName(base, n).empty(); ++n) {
    const std::string x_file = CompositeIndexFileName(base, n);
    if (!taken(x_file)) {
      index->composite = true;
      index->x_file = x_file;
      index->y_file = IndexTreeFileName(x_file);
      return;
    }
  }
  FailFile(ErrorKind::kInvalid, table_file, "too many secondary indexes");
}

namespace {

// The rows of one index while it is built: added in table order, then sorted
// (in memory, or past `budget` bytes in runs written to `spill`), then read
// in order.
class IndexRows {
 public:
  IndexRows(const Header& table, const SecondaryIndex& index, size_t budget, SpillFile* spill);
  IndexRows(const IndexRows&) = delete;
  IndexRows& operator=(const IndexRows&) = delete;

  const SecondaryIndex& index() const { return index_; }
  const RowLayout& layout() const { return maker_.layout(); }
  // Adds the row of the record `rec`, the `number`-th record of the table
  // (from 1), found at `slot` of data block `block`.
  void Add(const char* rec, uint16_t block, int slot, int64_t number) {
    maker_.Make(rec, block, slot, number, row_.data());
    rows_.Add(row_.data());
  }
  // Sorts the rows by normalized keys (bytes that compare by memcmp as the
  // index orders its rows); rows with equal keys keep their table order.
  void Sort() { rows_.Sort(); }

  size_t size() const { return rows_.size(); }
  // Writes the next row in order, full width, to `out`; false after the
  // last.  A unique index over records with equal index fields raises
  // kKeyViolation naming `table_name` at the second of them.
  bool Next(const std::string& table_name, char* out);

 private:
  const SecondaryIndex& index_;
  RowMaker maker_;
  SortedRows rows_;
  std::string row_;   // the row being made
  std::string last_;  // the row Next gave before (a unique index's)
};

IndexRows::IndexRows(const Header& h, const SecondaryIndex& index, size_t budget, SpillFile* spill)
    : index_(index),
      maker_(h, index),
      rows_(static_cast<size_t>(layout().record_size), static_cast<size_t>(layout().index_bytes),
            layout().order, h.num_records, budget, spill),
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

bool IndexRows::Next(const std::string& table_name, char* out) {
  if (!rows_.Next(out)) return false;
  if (!index_.def.unique) return true;
  if (!last_.empty() && layout().index_order.Compare(last_.data(), out) == 0) {
    FailFile(ErrorKind::kKeyViolation, table_name,
             "key violation: index " + index_.def.name + " is unique but records share a value");
  }
  last_.assign(out, row_.size());
  return true;
}

// Gives every record of the table to each of `into`, in table order.
void CollectRows(RecordSource& t, const std::vector<IndexRows*>& into) {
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

// Writes the sorted rows of an index to the new file `tmp` with the header
// `xh` (its rows file, written in place at `x_path` once whole), synced,
// then its .Y in place (through the family's pager, when the table has one).
void WriteRowsAndTree(Env* env, RecordSource& t, IndexRows& rows, const std::string& x_path,
                      const std::string& tmp, Header xh) {
  const SecondaryIndex& index = rows.index();
  const RowLayout& l = rows.layout();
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
  std::vector<IndexLeaf> leaves;
  std::string batch(std::min(n, batch_rows) * rs, '\0');
  for (size_t first = 0; first < n; first += batch_rows) {
    const size_t m = std::min(batch_rows, n - first);
    for (size_t r = 0; r < m; ++r) {
      if (!rows.Next(t.name(), batch.data() + r * rs)) {
        Corrupt(x_path, "index rows lost in their sort");  // cannot be: the sort gives all
      }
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
                 t.pager());
}

// Writes the .X and .Y files of an index from its sorted rows: each through
// a temporary file, synced, then renamed into place (the .Y first).
void WriteIndexFiles(Env* env, RecordSource& t, IndexRows& rows) {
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
  const std::string tmp = TemporaryName(x_path);
  try {
    WriteRowsAndTree(env, t, rows, x_path, tmp, std::move(xh));
    if (t.pager() != nullptr) {
      t.pager()->Replace(tmp, x_path);
    } else {
      env->Rename(tmp, x_path);
    }
  } catch (const EngineError&) {
    // A unique index's duplicate, a full disk: the file not put in place
    // goes now rather than at the next open.
    try {
      env->Remove(tmp);
    } catch (const EngineError&) {
      // Left to the next open of the table, which removes it as a leftover.
    }
    throw;
  }
}

}  // namespace

struct WantedRows::Rep {
  Rep(RecordSource& table, const SecondaryIndex& index, SpillFile* spill)
      : t(table), rows(table.header(), index, SortBudget(), spill) {}
  RecordSource& t;
  IndexRows rows;
};

WantedRows::WantedRows(RecordSource& t, const SecondaryIndex& index, SpillFile* spill)
    : rep_(std::make_unique<Rep>(t, index, spill)) {
  CollectRows(t, {&rep_->rows});
  rep_->rows.Sort();
}

WantedRows::~WantedRows() = default;

size_t WantedRows::size() const {
  return rep_->rows.size();
}

bool WantedRows::Next(char* out) {
  return rep_->rows.Next(rep_->t.name(), out);
}

void BuildSecondaryIndex(Env* env, RecordSource& t, const SecondaryIndex& index) {
  BuildSecondaryIndexes(env, t, {index});
}

void BuildSecondaryIndexes(Env* env, RecordSource& t, const std::vector<SecondaryIndex>& indexes) {
  if (indexes.empty()) return;
  const Header& h = t.header();
  if (!h.has_extension()) {
    FailFile(ErrorKind::kUnsupported, t.name(), "secondary indexes of tables before level 4");
  }
  // The indexes share the sort's budget; past it, their runs go to one
  // spill file beside the table, removed when the build ends.
  SpillFile spill(env, JoinPath(t.dir(), SortRunsName(BaseOf(t.name()))));
  const size_t budget = SortBudget() / indexes.size();
  std::vector<std::unique_ptr<IndexRows>> rows;
  std::vector<IndexRows*> into;
  for (const SecondaryIndex& si : indexes) {
    rows.push_back(std::make_unique<IndexRows>(h, si, budget, &spill));
    into.push_back(rows.back().get());
  }
  CollectRows(t, into);
  // Every index's rows sorted first (those that spilled write their last
  // run and let go of its memory), then one index at a time written, each
  // one's memory given back once it is written.
  for (std::unique_ptr<IndexRows>& r : rows) r->Sort();
  for (std::unique_ptr<IndexRows>& r : rows) {
    WriteIndexFiles(env, t, *r);
    r.reset();
  }
}

}  // namespace pdx
