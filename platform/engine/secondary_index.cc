/*
 * Finds, names and builds the secondary indexes of a table. An index is a pair of files: a data
 * file with one sorted row per table record, and a tree file over the first key of each of its
 * blocks. MakeRowLayout fixes the fields and sort order of a row, MakeRows fills and sorts rows by
 * that layout, and BuildSecondaryIndex writes both files. FindSecondaryIndexes goes the other way,
 * from the files in a directory back to definitions. NameIndexFiles picks free file names and has
 * to run before a build of a new index, which takes both paths from the SecondaryIndex.
 */
#include "platform/engine/secondary_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/engine/codec.h"
#include "platform/engine/data_file.h"
#include "platform/engine/error.h"
#include "platform/engine/primary_index.h"
#include "platform/engine/table.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

constexpr uint8_t kFlagCaseInsensitive = 0x01;
constexpr uint8_t kFlagDescending = 0x10;
constexpr uint8_t kFlagUnique = 0x20;

// A name without a dot comes back whole, as rfind then gives npos and substr takes everything.
std::string Base(const std::string& file) { return file.substr(0, file.rfind('.')); }

// "X" of the extension becomes "Y", in the same letter case.
std::string TreeFileName(const std::string& x_file) {
  std::string y = x_file;
  size_t dot = y.rfind('.');
  // The name must hold a dot: without one, npos + 1 is 0 and the first letter of the name itself
  // would be replaced.
  y[dot + 1] = y[dot + 1] == 'x' ? 'y' : 'Y';
  return y;
}

// Stores v big-endian with the sign bit flipped, so that memcmp orders negative values before
// positive ones. In two bytes, 1 becomes 80 01 and -1 becomes 7F FF. Bits of v above the given
// width are dropped.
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
  // In code page 1252 these letters lie 32 above their capitals. 0xF7 is the division sign and has
  // no capital, and 0xFF is left out because its capital is not 32 below it.
  if (code_page == 1252 && c >= 0xE0 && c <= 0xFE && c != 0xF7) {
    return static_cast<unsigned char>(c - 32);
  }
  return c;
}

}  // namespace

// A row starts with the indexed fields. For a keyed table the key fields and a block number
// follow; otherwise a record number, a block number and a slot. The last column is in neither
// key_fields nor the sort order, so it is carried along but never decides a row's place.
RowLayout MakeRowLayout(const Header& table, const SecondaryIndex& index) {
  RowLayout l;
  l.keyed = table.num_key_fields > 0;
  std::vector<KeyField> kf;
  int off = 0;
  for (int pos : index.positions) {
    FieldDef f = table.fields[pos];
    l.fields.push_back(f);
    // Field numbers count from 1, and the top bit marks a descending field: position 2 gives 3, or
    // 0x8003 when descending. FindSecondaryIndexes undoes this.
    l.field_numbers.push_back(
        static_cast<uint16_t>((pos + 1) | (index.def.descending ? 0x8000 : 0)));
    kf.push_back(KeyField{f.type, off, FieldBytes(f), index.def.descending,
                          index.def.case_insensitive});
    off += FieldBytes(f);
  }
  l.index_bytes = off;
  // Taken before the key or record number columns join kf, so this order compares the indexed
  // values alone. The unique check in MakeRows depends on that.
  l.index_order = KeyOrder(kf, table.sort_order, false);
  auto own = [&](const char* name, FieldType t, int size) {
    l.fields.push_back(FieldDef{name, t, size});
    // Columns after the indexed ones are numbered by their place in the row, not in the table.
    // With one indexed field and one key field, the key field gets 2 and the block number 3.
    l.field_numbers.push_back(static_cast<uint16_t>(l.fields.size()));
  };
  if (l.keyed) {
    for (int k = 0; k < table.num_key_fields; ++k) {
      const FieldDef& f = table.fields[k];
      l.fields.push_back(f);
      l.field_numbers.push_back(static_cast<uint16_t>(l.fields.size()));
      // The index's descending and case settings are not passed on here; they apply to the indexed
      // fields only.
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

std::vector<SecondaryIndex> FindSecondaryIndexes(Env* env, const std::string& dir,
                                                 const std::string& table_file,
                                                 const Header& table) {
  std::vector<SecondaryIndex> out;
  std::string base = Base(table_file);
  std::vector<std::string> names = env->ListDir(dir);
  // Sorted so that the indexes come out in the same order however the directory lists its files.
  std::sort(names.begin(), names.end());
  for (const std::string& e : names) {
    size_t dot = e.rfind('.');
    if (dot == std::string::npos || !text::SameText(e.substr(0, dot), base)) continue;
    std::string ext = text::UpperCaseAscii(e.substr(dot + 1));
    if (ext.size() != 3 || ext[0] != 'X') continue;
    std::string path = JoinPath(dir, e);
    auto x = DataFile::Open(env, path, false);
    const Header& h = x->header();
    if (h.file_type != 3 && h.file_type != 5 && h.file_type != 6 && h.file_type != 8) {
      Corrupt(path, "not a secondary index (file type " + std::to_string(h.file_type) + ")");
    }
    // The file's key covers the indexed fields plus the table's key fields, or plus the record and
    // block numbers for a table without a key. A file with 3 key fields on a table with 1
    // therefore indexes 2 fields. The check below also keeps the loop inside field_numbers.
    int m = h.num_key_fields - (table.num_key_fields > 0 ? table.num_key_fields : 2);
    if (m < 1 || static_cast<size_t>(m) > h.field_numbers.size()) {
      Corrupt(path, "index field count disagrees with its table");
    }
    SecondaryIndex si;
    si.composite = ext[1] == 'G';
    si.x_file = e;
    si.y_file = FindTableFile(env, dir, TreeFileName(e));
    uint8_t flags = static_cast<uint8_t>(h.raw[0x55]);
    for (int i = 0; i < m; ++i) {
      // Masks the descending bit and goes back to a position from 0. A stored number of 0 gives
      // -1, which the range check catches.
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
    // Either mark is enough, and a single descending field makes the whole definition descending.
    si.def.descending = si.def.descending || (flags & kFlagDescending) != 0;
    si.def.name = si.composite ? h.index_name : table.fields[si.positions[0]].name;
    out.push_back(std::move(si));
  }
  return out;
}

void NameIndexFiles(Env* env, const std::string& dir, const std::string& table_file,
                    const Header& table, SecondaryIndex* index) {
  const IndexDef& d = index->def;
  std::string base = Base(table_file);
  // Only a plain index on one field, named after that field, can take the X-and-number form:
  // position 0 gives X01, position 15 gives X0F + 1, that is X10. If that file exists, or the
  // index is not plain, the first free name from XG0 to XGZ is used, which allows 36 of them.
  bool plain = index->positions.size() == 1 && !d.case_insensitive && !d.descending &&
               !d.unique && d.name == table.fields[index->positions[0]].name;
  char ext[8];
  if (plain) {
    std::snprintf(ext, sizeof ext, "X%02X", index->positions[0] + 1);
    if (FindTableFile(env, dir, base + "." + ext).empty()) {
      index->composite = false;
      index->x_file = base + "." + ext;
      index->y_file = TreeFileName(index->x_file);
      return;
    }
  }
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const char* c = kDigits; *c; ++c) {
    std::snprintf(ext, sizeof ext, "XG%c", *c);
    if (FindTableFile(env, dir, base + "." + ext).empty()) {
      index->composite = true;
      index->x_file = base + "." + ext;
      index->y_file = TreeFileName(index->x_file);
      return;
    }
  }
  Fail(ErrorKind::kInvalid, table_file, "too many secondary indexes");
}

RowSet MakeRows(Table& t, const SecondaryIndex& index, const RowLayout& l) {
  const Header& h = t.header();
  std::vector<int> offsets(h.fields.size());
  for (size_t k = 1; k < h.fields.size(); ++k) {
    offsets[k] = offsets[k - 1] + FieldBytes(h.fields[k - 1]);
  }
  const size_t rs = static_cast<size_t>(l.record_size);
  std::string rows;
  rows.reserve(static_cast<size_t>(h.num_records) * rs);
  std::string row(rs, '\0');
  int64_t number = 0;
  // Straight along the chain, a block at a time: the records of one block
  // stay in place while it is read.
  DataFile& df = t.data_file();
  uint16_t prev = 0;
  size_t steps = 0;
  for (uint16_t b = h.first_block; b != 0; prev = b, b = df.NextBlock(b)) {
    // The step count stops a chain that loops, and the back link of each block must name the block
    // just left. For the first block that is 0.
    if (++steps > h.total_blocks || df.PrevBlock(b) != prev) {
      Corrupt(df.path(), "block chain broken at block " + std::to_string(b));
    }
    const int count = df.RecordCount(b);
    // An empty block has no record 0 to point at.
    const char* block = count > 0 ? df.Record(b, 0) : nullptr;
    for (int slot = 0; slot < count; ++slot) {
    RecordId id{b, slot};
    const char* rec = block + static_cast<size_t>(slot) * h.record_size;
    int off = 0;
    for (int pos : index.positions) {
      int n = FieldBytes(h.fields[pos]);
      std::memcpy(row.data() + off, rec + offsets[pos], n);
      if (index.def.case_insensitive && h.fields[pos].type == FieldType::kAlpha) {
        for (int k = 0; k < n; ++k) {
          auto c = static_cast<unsigned char>(row[off + k]);
          row[off + k] = static_cast<char>(Capital(h.code_page, c));
        }
      }
      off += n;
    }
    if (l.keyed) {
      // What remains before the 2-byte block number is the table's key. Key fields lead the
      // record, so one copy from its start takes them all: a 46-byte row with 40 indexed bytes
      // leaves 4.
      int kb = l.record_size - 2 - off;
      std::memcpy(row.data() + off, rec, kb);
      PutEncoded(row.data() + off + kb, 2, id.block);
    } else {
      // Record numbers start at 1 and follow the block chain, while slots start at 0.
      PutEncoded(row.data() + off, 4, ++number);
      PutEncoded(row.data() + off + 4, 2, id.block);
      PutEncoded(row.data() + off + 6, 2, id.slot);
    }
    rows += row;
    }
  }
  const size_t n = rows.size() / rs;
  // Sort by normalized keys, compared with memcmp.
  const size_t kb = static_cast<size_t>(l.order.key_bytes());
  std::string keys(n * kb, '\0');
  for (size_t i = 0; i < n; ++i) l.order.Normalize(rows.data() + i * rs, keys.data() + i * kb);
  // Positions are sorted instead of the rows, so each row is moved just once, in the copy below.
  std::vector<uint32_t> perm(n);
  for (size_t i = 0; i < n; ++i) perm[i] = static_cast<uint32_t>(i);
  std::sort(perm.begin(), perm.end(), [&](uint32_t a, uint32_t b) {
    return std::memcmp(keys.data() + a * kb, keys.data() + b * kb, kb) < 0;
  });
  RowSet out;
  out.row_size = rs;
  out.data.resize(n * rs);
  for (size_t i = 0; i < n; ++i) std::memcpy(out.data.data() + i * rs, rows.data() + perm[i] * rs, rs);
  // The indexed fields lead the sort order, so rows with equal values are neighbours and comparing
  // each row with the one before finds every duplicate. This happens before BuildSecondaryIndex
  // creates a file.
  if (index.def.unique) {
    for (size_t i = 1; i < n; ++i) {
      if (l.index_order.Compare(out.row(i - 1), out.row(i)) == 0) {
        Fail(ErrorKind::kKeyViolation, t.name(),
             "key violation: index " + index.def.name + " is unique but records share a value");
      }
    }
  }
  return out;
}

void BuildSecondaryIndex(Env* env, Table& t, const SecondaryIndex& index) {
  const Header& h = t.header();
  if (!h.has_extension()) {
    Fail(ErrorKind::kUnsupported, t.name(), "secondary indexes of tables before level 4");
  }
  RowLayout l = MakeRowLayout(h, index);
  RowSet rows = MakeRows(t, index, l);
  bool keyed = l.keyed;
  FileType type = index.composite ? (keyed ? FileType::kCompositeRows
                                           : FileType::kCompositeRowsNonMaintained)
                                  : (keyed ? FileType::kSecondaryRows
                                           : FileType::kSecondaryRowsNonMaintained);
  uint8_t flags = (index.def.case_insensitive ? kFlagCaseInsensitive : 0) |
                  (index.def.descending ? kFlagDescending : 0) |
                  (index.def.unique ? kFlagUnique : 0);
  int block_code = ChooseBlockCode(l.record_size);
  Header xh = BuildDataHeader(t.name(), l.fields, l.key_fields, type, block_code, FamilyOf(h),
                              l.field_numbers, index.composite ? index.def.name : "", flags,
                              static_cast<uint8_t>(index.positions[0] + 1));
  std::string x_path = JoinPath(t.dir(), index.x_file);
  // Rows are written under a temporary name, which FindSecondaryIndexes passes over because its
  // extension does not start with X. The rename at the end comes after the tree is written, so the
  // index is not found half built.
  std::string tmp = x_path + ".tmp";
  std::vector<IndexLeaf> leaves;
  {
    // x lives only in this block, so it is destroyed before its file is renamed.
    auto x = DataFile::Create(env, tmp, std::move(xh));
    x->BulkLoad(rows.data.data(), rows.size());
    x->Flush();
    // Block k holds rows (k-1)*capacity onwards: the tree needs their first keys.
    int key_bytes = 0;
    // Leaf keys take the key columns only and leave out the row's last column.
    for (int k = 0; k < l.key_fields; ++k) key_bytes += FieldBytes(l.fields[k]);
    const size_t per_block = static_cast<size_t>(x->capacity());
    // With a capacity of 100, 250 rows give leaves for blocks 1, 2 and 3 with 100, 100 and 50
    // rows. No rows give no leaves.
    for (size_t first = 0, b = 1; first < rows.size(); first += per_block, ++b) {
      leaves.push_back(IndexLeaf{std::string(rows.row(first), key_bytes), static_cast<uint16_t>(b),
                                 static_cast<uint32_t>(std::min(per_block, rows.size() - first))});
    }
    x->Sync();
    WriteIndexTree(env, JoinPath(t.dir(), index.y_file), x->header(),
                   index.composite ? FileType::kCompositeTree : FileType::kSecondaryTree, leaves);
  }
  env->Rename(tmp, x_path);
}

}  // namespace pdx
