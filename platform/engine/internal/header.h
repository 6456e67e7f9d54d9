// The header of a Paradox file (.DB, .PX, .Xnn, .Ynn, .XGn, .YGn).
//
// Common part (little-endian):
//   0x00 u16 record size        0x02 u16 header size     0x04 u8 file type
//   0x05 u8  block size / 1024  0x06 u32 record count    0x0A u16 used blocks
//   0x0C u16 total blocks       0x0E u16 first block     0x10 u16 last block
//   0x1E u16 index root         0x20 u8 index levels     0x21 u16 field count
//   0x23 u16 key field count    0x25 u32 encryption      0x29 u8 sort order
//   0x2D u8  change counter     0x39 u8 file version     0x3A u16 = total blocks
//   0x49 u32 last AutoInc value 0x4D u16 first free block 0x51 u16 used header bytes
// Extension of data-like files from version 5 on (0x58-0x77): 0x5C
// encryption, 0x60 update time, 0x64 next field id, 0x66 field-number array
// offset - 0x58, 0x68 index-name offset - 0x58, 0x6A code page, 0x6E
// sort-order-id offset - 0x58.
// Then: field info (type, size) per field, table-name pointer, field-name
// pointers (data-like only), the table name (79 or 261 bytes), field names,
// field numbers, sort-order id, index name (.XGn only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/field.h"
#include "platform/engine/testing.h"

namespace pdx {

enum class FileType : uint8_t {
  kKeyedTable = 0,
  kPrimaryIndex = 1,
  kTable = 2,
  kSecondaryRowsNonMaintained = 3,
  kSecondaryTree = 4,
  kSecondaryRows = 5,
  kCompositeRowsNonMaintained = 6,
  kCompositeTree = 7,
  kCompositeRows = 8,
};

// The rows of a secondary index (.Xnn/.XGn), and whether its file says it
// is kept up to date with its table (types 5 and 8; 3 and 6 may lag).
inline bool IsSecondaryRows(uint8_t t) {
  return t == static_cast<uint8_t>(FileType::kSecondaryRowsNonMaintained) ||
         t == static_cast<uint8_t>(FileType::kSecondaryRows) ||
         t == static_cast<uint8_t>(FileType::kCompositeRowsNonMaintained) ||
         t == static_cast<uint8_t>(FileType::kCompositeRows);
}
inline bool IsMaintainedRows(uint8_t t) {
  return t == static_cast<uint8_t>(FileType::kSecondaryRows) ||
         t == static_cast<uint8_t>(FileType::kCompositeRows);
}

inline constexpr size_t kCommonHeaderSize = 0x58;
// Every block (.DB, .Xnn/.XGn, and the trees .PX, .Ynn/.YGn) starts with
//   0 u16 next block   2 u16 previous block   4 s16 offset of its last record
// followed by its records from offset 6.
inline constexpr int kBlockHeaderSize = 6;
// A tree row (.PX, .Ynn/.YGn) is the key of the block below followed by
// that block's number, its record count and a reserved 0, 2 bytes each.
inline constexpr int kTreeRowTail = 6;
// The u16 values of a tree row, stored as an index stores its Short values
// (big-endian, sign bit flipped); a count above 0xFFFF is stored as 0xFFFF.
inline uint16_t GetTreeU16(const char* p) {
  return static_cast<uint16_t>(((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1])) ^
                               0x8000);
}
inline void PutTreeU16(char* p, uint32_t v) {
  const uint16_t u = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v) ^ 0x8000;
  p[0] = static_cast<char>(u >> 8);
  p[1] = static_cast<char>(u & 0xFF);
}
// The options byte of a secondary index's .Xnn/.XGn header (see
// secondary_index.h).
inline constexpr size_t kIndexOptionsOffset = 0x55;
inline constexpr uint8_t kVersion7 = 0x0C;
inline constexpr uint8_t kSortOrderCyrillic = 0x8F;  // "ancyrr"
inline constexpr uint16_t kCodePage1251 = 1251;

struct Header {
  std::string raw;  // the header bytes as read or built; unknown bytes are kept

  uint16_t record_size = 0;
  uint16_t header_size = 0;
  uint8_t file_type = 0;
  uint8_t block_code = 0;
  uint32_t num_records = 0;
  uint16_t used_blocks = 0;
  uint16_t total_blocks = 0;
  uint16_t first_block = 0;
  uint16_t last_block = 0;
  uint16_t index_root = 0;
  uint8_t index_levels = 0;
  uint16_t num_fields = 0;
  uint16_t num_key_fields = 0;
  uint8_t sort_order = 0;
  uint8_t change_count = 0;
  uint8_t version = 0;
  uint32_t auto_increment = 0;
  uint16_t first_free_block = 0;
  uint16_t code_page = 0;  // 0 when the header does not say
  bool encrypted = false;

  std::vector<FieldDef> fields;         // names empty in index-like files
  std::vector<uint16_t> field_numbers;  // data-like files of version >= 5
  std::string sort_order_id;
  std::string index_name;  // .XGn files

  int block_size() const { return block_code * 1024; }
  int capacity() const { return (block_size() - kBlockHeaderSize) / record_size; }
  bool data_like() const;
  bool has_extension() const { return data_like() && version >= 5; }
  size_t table_name_length() const { return version >= kVersion7 ? 261 : 79; }
  // Offset of block n (1-based).
  uint64_t BlockOffset(uint16_t n) const {
    return header_size + static_cast<uint64_t>(n - 1) * block_size();
  }

  // Writes the counters above back into `raw` (record count, blocks,
  // AutoInc, change counter, index root and levels).
  void StoreCounters();
};

// Reads the first 0x58 bytes to learn the header size.  `file` names the
// file in error messages.  Raises EngineError(kCorrupt) for a damaged
// header and kUnsupported for an encrypted file.
uint16_t PeekHeaderSize(const std::string& file, const char* data, size_t size);
// The bytes of the header of `file` (`size` bytes long, named `path` in
// messages): its first 2 KiB, or the whole header when that is longer.
std::string ReadHeaderBytes(File& file, const std::string& path, uint64_t size);
Header ParseHeader(const std::string& file, const std::string& bytes, uint64_t file_size);

// A level-7 data file header for a new table (code page 1251).  `file_type`
// is kTable or kKeyedTable.  `table_name` is stored in the name area.
Header BuildTableHeader(const std::string& table_name, const std::vector<FieldDef>& fields,
                        int key_fields, FileType file_type, int block_code);

// What a data-like file takes over from its family: level, language driver.
struct FamilyInfo {
  uint8_t version = kVersion7;
  uint8_t sort_order = kSortOrderCyrillic;
  uint16_t code_page = kCodePage1251;
  std::string sort_order_id = "ancyrr";
};
FamilyInfo FamilyOf(const Header& table);

// The header of any data-like file of version 5 or later: a table, or the
// rows of a secondary index (`field_numbers` as that file stores them,
// `index_name` for .XGn files, `flags` for 0x55, `first_field` for 0x15).
Header BuildDataHeader(const std::string& table_name, const std::vector<FieldDef>& fields,
                       int key_fields, FileType file_type, int block_code, const FamilyInfo& family,
                       const std::vector<uint16_t>& field_numbers, const std::string& index_name,
                       uint8_t flags, uint8_t first_field);

// Block numbers are 16-bit: a file has at most this many blocks.
inline constexpr uint32_t kMaxBlocks = 0xFFFF;

// The block limit files are written to and chosen for: kMaxBlocks unless a
// test lowers it (SetBlockLimit, testing.h).
uint32_t BlockLimit();

// The largest block size code written for a family of level `version`:
// 16 KiB at level 7 (the only level such files were seen in), 4 KiB below.
int LargestBlockCode(uint8_t version);

// The most records of `record_size` bytes a file with blocks of `code` KiB
// can hold, every block full.
uint64_t BlockRoom(int code, int record_size);

// The block size code for a file of `record_size`-byte records that is made
// for `records` records (0 when it starts empty) in a family of level
// `version`.  It starts from the smallest of 2, 4 and 16 KiB that holds at
// least 30 records (for larger records, the level's largest), and takes
// the next larger size up to the level's largest while the file's blocks
// could not hold twice `records`: room for blocks left half full by splits
// and for the file to grow as much again.
int ChooseBlockCode(int record_size, uint64_t records = 0, uint8_t version = kVersion7);

// Raises EngineError(kInvalid) naming `file` when `records` records of
// `record_size` bytes cannot fit in a file of the family's level even with
// its largest blocks, so that a build that would run out of blocks says so
// before it writes.
void RequireBlockRoom(const std::string& file, int record_size, uint64_t records, uint8_t version);

}  // namespace pdx
