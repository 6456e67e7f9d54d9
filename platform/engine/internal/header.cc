/*
 * Translates between the header bytes of a Paradox file and a Header, and works out how large the
 * blocks of a new file must be. ReadHeaderBytes fetches the bytes, and ParseHeader checks them and
 * fills the fields, keeping the bytes in `raw`. StoreCounters later patches the counters back into
 * that same image. BuildDataHeader goes the other way: it lays out a fresh image and runs it
 * through ParseHeader, so the offsets in the two functions must agree. The block-size functions
 * share one process-wide limit on the number of blocks.
 */
#include "platform/engine/internal/header.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/engine/error.h"
#include "platform/engine/internal/codec.h"

namespace pdx {
namespace {

// The cast keeps a byte of 0x80 or more from turning negative where char is signed.
uint8_t U8(const std::string& b, size_t off) {
  return static_cast<uint8_t>(b[off]);
}

// The types ruled out here hold tree rows: ParseHeader expects kTreeRowTail extra bytes in their
// records and reads no names from their headers.
bool IsDataLike(uint8_t t) {
  return t != 1 && t != 4 && t != 7;
}

// Reads a NUL-terminated string at `off`, not past `end`.
std::string CString(const std::string& file, const std::string& b, size_t* off, size_t end,
                    const char* what) {
  // `*off` moves past the terminator only on success, so consecutive strings are read by calling
  // again with the same variable. An empty string is valid and advances it by one.
  size_t start = *off;
  if (start >= end) Corrupt(file, std::string("header ends before the ") + what);
  const void* z = std::memchr(b.data() + start, 0, end - start);
  if (z == nullptr) Corrupt(file, std::string("unterminated ") + what + " in the header");
  size_t len = static_cast<const char*>(z) - (b.data() + start);
  *off = start + len + 1;
  return b.substr(start, len);
}

// `index` counts from 0, the message from 1. The sizes checked are the raw bytes of the field
// list; ParseHeader adds up record bytes through FieldBytes instead.
void CheckFieldSize(const std::string& file, const FieldDef& f, size_t index) {
  auto bad = [&] {
    Corrupt(file, "field " + std::to_string(index + 1) + " (" + FieldTypeName(f.type) +
                      ") has an impossible size " + std::to_string(f.size));
  };
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
      if (f.size < 1) bad();
      break;
    case FieldType::kBcd:
      if (f.size > 32) bad();
      break;
    case FieldType::kMemo:
    case FieldType::kBinary:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      if (f.size < 10) bad();
      break;
    case FieldType::kShort:
      if (f.size != 2) bad();
      break;
    case FieldType::kLogical:
      if (f.size != 1) bad();
      break;
    case FieldType::kMoney:
    case FieldType::kNumber:
    case FieldType::kTimestamp:
      if (f.size != 8) bad();
      break;
    // Every type not named above must take exactly four bytes.
    default:
      if (f.size != 4) bad();
      break;
  }
}

}  // namespace

bool Header::data_like() const {
  return IsDataLike(file_type);
}

// Returns the size as stored, without judging it; ReadHeaderBytes compares it with the file and
// ParseHeader with its lower bound.
uint16_t PeekHeaderSize(const std::string& file, const char* data, size_t size) {
  if (size < kCommonHeaderSize) Corrupt(file, "file too short for a Paradox header");
  return GetU16(data + 2);
}

std::string ReadHeaderBytes(File& file, const std::string& path, uint64_t size) {
  // One read of 2048 bytes covers a header of that size or less; a shorter file is read whole. A
  // header of 4096 bytes takes the second read below, which starts again at offset 0.
  std::string bytes(std::min<uint64_t>(size, 0x800), '\0');
  file.Read(0, bytes.size(), bytes.data());
  uint16_t header_size = PeekHeaderSize(path, bytes.data(), bytes.size());
  if (header_size > bytes.size()) {
    if (header_size > size) Corrupt(path, "header size beyond the end of the file");
    bytes.resize(header_size);
    file.Read(0, bytes.size(), bytes.data());
  }
  // The result can be longer than the header, which is why ParseHeader limits its variable part by
  // header_size and not by the length of the bytes.
  return bytes;
}

Header ParseHeader(const std::string& file, const std::string& b, uint64_t file_size) {
  if (b.size() < kCommonHeaderSize) Corrupt(file, "file too short for a Paradox header");
  Header h;
  // The whole image is kept so that StoreCounters can change a few fields and leave the other
  // bytes as they were read.
  h.raw = b;
  const char* p = b.data();
  h.record_size = GetU16(p + 0x00);
  h.header_size = GetU16(p + 0x02);
  h.file_type = U8(b, 0x04);
  h.block_code = U8(b, 0x05);
  h.num_records = GetU32(p + 0x06);
  h.used_blocks = GetU16(p + 0x0A);
  h.total_blocks = GetU16(p + 0x0C);
  h.first_block = GetU16(p + 0x0E);
  h.last_block = GetU16(p + 0x10);
  h.index_root = GetU16(p + 0x1E);
  h.index_levels = U8(b, 0x20);
  h.num_fields = GetU16(p + 0x21);
  h.num_key_fields = GetU16(p + 0x23);
  h.sort_order = U8(b, 0x29);
  h.change_count = U8(b, 0x2D);
  h.version = U8(b, 0x39);
  h.auto_increment = GetU32(p + 0x49);
  h.first_free_block = GetU16(p + 0x4D);

  if (h.file_type > 8) Corrupt(file, "unknown file type " + std::to_string(h.file_type));
  if (h.version < 3 || h.version > kVersion7) {
    Corrupt(file, "unknown file version " + std::to_string(h.version));
  }
  if (h.block_code < 1 || h.block_code > 32) {
    Corrupt(file, "impossible block size code " + std::to_string(h.block_code));
  }
  if (h.header_size < kCommonHeaderSize) Corrupt(file, "header size too small");
  // From here on `end` (header_size) lies within `b`, so a bound checked against `end` also keeps
  // reads inside the buffer.
  if (h.header_size > b.size()) Corrupt(file, "header size beyond the end of the file");
  if (h.num_fields < 1 || h.num_fields > 255) {
    Corrupt(file, "impossible field count " + std::to_string(h.num_fields));
  }
  if (h.num_key_fields > h.num_fields) Corrupt(file, "more key fields than fields");
  // A block must have room for at least one record after its own header.
  if (h.record_size == 0 || h.record_size > h.block_size() - kBlockHeaderSize) {
    Corrupt(file, "record size " + std::to_string(h.record_size) + " does not fit a block of " +
                      std::to_string(h.block_size()) + " bytes");
  }
  if (h.total_blocks > 0 && h.BlockOffset(h.total_blocks) > file_size) {
    Corrupt(file,
            "header counts " + std::to_string(h.total_blocks) + " blocks but the file is shorter");
  }
  // Zero passes for each block number, since it stands for no block. Only the ranges are checked;
  // the chain and the free list are not walked here.
  if (h.used_blocks > h.total_blocks || h.first_block > h.total_blocks ||
      h.last_block > h.total_blocks || h.first_free_block > h.total_blocks) {
    Corrupt(file, "block counters in the header disagree with the block count");
  }

  bool data_like = h.data_like();
  bool extension = h.has_extension();
  if (data_like) {
    uint32_t enc = GetU32(p + 0x25);
    if (h.version < 5) {
      h.encrypted = enc != 0;
    } else if (b.size() >= 0x60) {
      // BuildDataHeader writes 0xFF00FF00 at 0x25 in plain files, so that value, like zero, must
      // not count as encryption.
      h.encrypted = GetU32(p + 0x5C) != 0 || (enc != 0 && enc != 0xFF00FF00u);
    }
  } else {
    h.encrypted = GetU32(p + 0x25) != 0;
  }
  if (h.encrypted) FailFile(ErrorKind::kUnsupported, file, "encrypted tables are not supported");

  size_t end = h.header_size;
  size_t off = extension ? 0x78 : 0x58;
  if (extension) {
    if (end < 0x78) Corrupt(file, "header too small for its version");
    h.code_page = GetU16(p + 0x6A);
  }
  // Each field takes two bytes in the list: its type code, then its size.
  if (off + 2 * h.num_fields > end) Corrupt(file, "header too small for its field list");
  int sum = 0;
  for (uint16_t k = 0; k < h.num_fields; ++k) {
    uint8_t code = U8(b, off + 2 * k);
    if (!IsKnownFieldType(code)) {
      Corrupt(file, "field " + std::to_string(k + 1) + " has an unknown type code " +
                        std::to_string(code));
    }
    FieldDef f;
    f.type = static_cast<FieldType>(code);
    f.size = U8(b, off + 2 * k + 1);
    CheckFieldSize(file, f, k);
    sum += FieldBytes(f);
    h.fields.push_back(f);
  }
  // This ties the field list to the record size, so fields laid end to end cannot run past a
  // record.
  int expected = data_like ? h.record_size : h.record_size - kTreeRowTail;
  if (sum != expected) {
    Corrupt(file, "record size " + std::to_string(h.record_size) +
                      " disagrees with the field sizes (" + std::to_string(sum) + ")");
  }
  // Steps over the rest of the fixed arrays and the table name to reach the field names. With an
  // extension and 3 fields, the table name starts at 120 + 6 + 4 + 12 = 142, the same value as `t`
  // in BuildDataHeader.
  off += 2 * h.num_fields + 4;
  if (data_like) off += 4 * h.num_fields;
  off += h.table_name_length();
  if (!data_like) return h;

  for (uint16_t k = 0; k < h.num_fields; ++k) {
    h.fields[k].name = CString(file, b, &off, end, "field name");
  }
  if (extension) {
    // The offsets stored at 0x66, 0x68 and 0x6E count from 0x58, not from the start of the file: a
    // stored 0x100 means 0x158.
    size_t numbers = 0x58 + GetU16(p + 0x66);
    if (numbers + 2 * h.num_fields > end) Corrupt(file, "field-number array outside the header");
    for (uint16_t k = 0; k < h.num_fields; ++k) {
      h.field_numbers.push_back(GetU16(p + numbers + 2 * k));
    }
    size_t sort_id = 0x58 + GetU16(p + 0x6E);
    h.sort_order_id = CString(file, b, &sort_id, end, "sort order name");
    uint16_t name_off = GetU16(p + 0x68);
    // A zero offset means the file has no index name, and index_name stays empty.
    if (name_off != 0) {
      size_t at = 0x58 + name_off;
      h.index_name = CString(file, b, &at, end, "index name");
    }
  }
  return h;
}

// `raw` must already hold a full header, as ParseHeader leaves it. The block count goes to two
// places, 0x0C and 0x3A, which have to stay equal.
void Header::StoreCounters() {
  char* p = raw.data();
  PutU32(p + 0x06, num_records);
  PutU16(p + 0x0A, used_blocks);
  PutU16(p + 0x0C, total_blocks);
  PutU16(p + 0x0E, first_block);
  PutU16(p + 0x10, last_block);
  PutU16(p + 0x1E, index_root);
  p[0x20] = static_cast<char>(index_levels);
  p[0x2D] = static_cast<char>(change_count);
  PutU16(p + 0x3A, total_blocks);
  PutU32(p + 0x49, auto_increment);
  PutU16(p + 0x4D, first_free_block);
  if (has_extension() && raw.size() >= 0x64) {
    // The time makes the bytes differ between calls in different seconds, so an image already
    // logged for a flush must not be stored again before it is written.
    PutU32(p + 0x60, static_cast<uint32_t>(std::time(nullptr)));
  }
}

namespace {
// Relaxed access is enough because no other data is published through this value.
std::atomic<uint32_t> block_limit{kMaxBlocks};
}  // namespace

uint32_t BlockLimit() {
  return block_limit.load(std::memory_order_relaxed);
}

void SetBlockLimit(uint32_t blocks) {
  // Zero becomes 1 and anything above kMaxBlocks becomes kMaxBlocks, so BlockRoom is zero only
  // when a block holds no record at all.
  block_limit.store(std::clamp<uint32_t>(blocks, 1, kMaxBlocks), std::memory_order_relaxed);
}

void ResetBlockLimit() {
  SetBlockLimit(kMaxBlocks);
}

int LargestBlockCode(uint8_t version) {
  return version >= kVersion7 ? 16 : 4;
}

uint64_t BlockRoom(int code, int record_size) {
  if (record_size <= 0) return 0;
  // Whole records per block times the block limit, in 64 bits so the product cannot overflow. For
  // code 4 and 100-byte records, (4096 - 6) / 100 gives 40 per block; a limit of 1000 blocks makes
  // that 40,000.
  return static_cast<uint64_t>(BlockLimit()) *
         static_cast<uint64_t>(std::max(0, (code * 1024 - kBlockHeaderSize) / record_size));
}

// `record_size` must be above zero, as it is used as a divisor before BlockRoom can test it.
int ChooseBlockCode(int record_size, uint64_t records, uint8_t version) {
  const int largest = LargestBlockCode(version);
  std::vector<int> codes;
  for (int code : {2, 4, 16}) {
    if (code <= largest) codes.push_back(code);
  }
  // First the smallest block that holds 30 records, if the version has one: 100-byte records fit
  // 20 times in 2 KiB and 40 times in 4 KiB, so 4 is taken.
  size_t at = 0;
  while (at + 1 < codes.size() && (codes[at] * 1024 - kBlockHeaderSize) / record_size < 30) ++at;
  if (BlockRoom(codes[at], record_size) == 0) {
    // A record larger than the level's blocks: the smallest block that holds one.
    for (int code : {2, 4, 16, 32}) {
      // This may exceed LargestBlockCode: a 5000-byte record gets code 16 even in a version whose
      // usual largest is 4.
      if ((code * 1024 - kBlockHeaderSize) / record_size >= 1) return code;
    }
    return 32;
  }
  while (at + 1 < codes.size() && BlockRoom(codes[at], record_size) < 2 * records) ++at;
  // The loop above grew the block until twice the records fit, leaving room to grow. With a limit
  // of 1000 blocks, 30,000 records of 100 bytes move from code 4 (40,000) to 16 (163,000). The
  // largest code is returned even if it falls short; RequireBlockRoom is what raises.
  return codes[at];
}

void RequireBlockRoom(const std::string& file, int record_size, uint64_t records, uint8_t version) {
  const uint64_t room = BlockRoom(LargestBlockCode(version), record_size);
  // A count that fills the room exactly is accepted. If no block of the version holds the record,
  // the room is 0 and only an empty file passes.
  if (records <= room) return;
  FailFile(ErrorKind::kInvalid, file,
           "too large for its format: " + std::to_string(records) + " records of " +
               std::to_string(record_size) + " bytes need more than " +
               std::to_string(BlockLimit()) + " blocks of " +
               std::to_string(LargestBlockCode(version)) + " KiB (at most " + std::to_string(room) +
               " such records fit)");
}

FamilyInfo FamilyOf(const Header& table) {
  return FamilyInfo{table.version, table.sort_order, table.code_page, table.sort_order_id};
}

Header BuildTableHeader(const std::string& table_name, const std::vector<FieldDef>& fields,
                        int key_fields, FileType file_type, int block_code) {
  std::vector<uint16_t> numbers;
  for (size_t k = 0; k < fields.size(); ++k) numbers.push_back(static_cast<uint16_t>(k + 1));
  // A plain table numbers its fields 1 to n and has neither an index name nor flags.
  return BuildDataHeader(table_name, fields, key_fields, file_type, block_code, FamilyInfo{},
                         numbers, "", 0, 0);
}

// `field_numbers` needs at least as many entries as `fields`, and the file type must be data-like,
// because the image is written with names and then parsed back.
Header BuildDataHeader(const std::string& table_name, const std::vector<FieldDef>& fields,
                       int key_fields, FileType file_type, int block_code, const FamilyInfo& family,
                       const std::vector<uint16_t>& field_numbers, const std::string& index_name,
                       uint8_t flags, uint8_t first_field) {
  const size_t n = fields.size();
  // Must equal what table_name_length() gives for this version, or ParseHeader would look for the
  // field names in the wrong place.
  const size_t name_area = family.version >= kVersion7 ? 261 : 79;
  const std::string& sort_id = family.sort_order_id;
  size_t names = 0;
  for (const FieldDef& f : fields) names += f.name.size() + 1;
  // Start offsets of the variable parts, in file order: `t` table name, then the field names, `a`
  // field numbers, `s` sort order name, `e` index name. `real` is where the content ends.
  size_t t = 0x78 + 2 * n + 4 + 4 * n;
  size_t a = t + name_area + names;
  size_t s = a + 2 * n;
  size_t e = s + sort_id.size() + 1;
  size_t real = index_name.empty() ? e : e + index_name.size() + 1;
  // Rounds up to a multiple of 2048: 2048 stays as it is, 2049 becomes 4096.
  size_t header_size = (real + 0x7FF) / 0x800 * 0x800;

  Header h;
  // The zero fill also supplies the block and record counters of an empty file and the terminator
  // of every string copied below.
  h.raw.assign(header_size, '\0');
  char* p = h.raw.data();
  int record_size = 0;
  for (const FieldDef& f : fields) record_size += FieldBytes(f);
  const uint16_t version_word = static_cast<uint16_t>(0x0100 | (family.version >= kVersion7 ? 0x0C
                                                                : family.version >= 10      ? 0x0B
                                                                                       : 0x09));
  PutU16(p + 0x00, static_cast<uint16_t>(record_size));
  PutU16(p + 0x02, static_cast<uint16_t>(header_size));
  p[0x04] = static_cast<char>(file_type);
  p[0x05] = static_cast<char>(block_code);
  PutU16(p + 0x12, 3);
  p[0x15] = static_cast<char>(first_field);
  if (file_type != FileType::kTable) PutU32(p + 0x16, 0x1000);
  PutU16(p + 0x21, static_cast<uint16_t>(n));
  PutU16(p + 0x23, static_cast<uint16_t>(key_fields));
  PutU32(p + 0x25, 0xFF00FF00u);
  p[0x29] = static_cast<char>(family.sort_order);
  bool table = file_type == FileType::kTable || file_type == FileType::kKeyedTable;
  p[0x2C] = table ? 0 : static_cast<char>(0xFF);
  p[0x2D] = 2;
  p[0x2E] = 1;
  PutU32(p + 0x34, 0x00400000);
  PutU32(p + 0x30, static_cast<uint32_t>(0x00400000 + 2 * n));
  p[0x39] = static_cast<char>(family.version);
  p[0x3E] = 0x1F;
  p[0x3F] = 0x0F;
  PutU16(p + 0x51, static_cast<uint16_t>(real));
  p[kIndexOptionsOffset] = static_cast<char>(flags);
  p[0x56] = 0x20;
  PutU16(p + 0x58, version_word);
  PutU16(p + 0x5A, version_word);
  PutU32(p + 0x60, static_cast<uint32_t>(std::time(nullptr)));
  PutU16(p + 0x64, static_cast<uint16_t>(n + 1));
  PutU16(p + 0x66, static_cast<uint16_t>(a - 0x58));
  if (!index_name.empty()) PutU16(p + 0x68, static_cast<uint16_t>(e - 0x58));
  PutU16(p + 0x6A, family.code_page);
  p[0x6C] = 1;
  p[0x6D] = 1;
  PutU16(p + 0x6E, static_cast<uint16_t>(s - 0x58));
  for (size_t k = 0; k < n; ++k) {
    p[0x78 + 2 * k] = static_cast<char>(fields[k].type);
    p[0x78 + 2 * k + 1] = static_cast<char>(fields[k].size);
  }
  // A long name is cut to leave one zero byte, so at most 78 bytes fit in an area of 79.
  std::memcpy(p + t, table_name.data(), std::min(table_name.size(), name_area - 1));
  size_t off = t + name_area;
  for (const FieldDef& f : fields) {
    std::memcpy(p + off, f.name.data(), f.name.size());
    off += f.name.size() + 1;
  }
  for (size_t k = 0; k < n; ++k) PutU16(p + a + 2 * k, field_numbers[k]);
  std::memcpy(p + s, sort_id.data(), sort_id.size());
  if (!index_name.empty()) std::memcpy(p + e, index_name.data(), index_name.size());

  // Parsing the new image fills the Header from the bytes themselves, so the two cannot disagree,
  // and puts it through the same checks as an opened file. With no blocks yet, the file size is
  // the header size; errors carry the table name in place of a path.
  return ParseHeader(table_name, h.raw, header_size);
}

}  // namespace pdx
