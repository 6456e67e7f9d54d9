// Ordering of records by their key fields.
//
// Encoded numbers, dates and times order correctly byte by byte (see
// codec.h).  Alpha fields follow the table's code page: for code page 1251
// (sort order "ancyrr") the bytes order as in the code page except that Ё and
// ё sort right after Е and е; for every other sort order the bytes order as
// they are.  A case-insensitive comparison folds Latin and Cyrillic letters
// to capitals first.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/field.h"

namespace pdx {

struct KeyField {
  FieldType type;
  int offset;  // in the record
  int bytes;
  bool descending = false;
  bool fold = false;  // Alpha compared without regard to case
};

class KeyOrder {
 public:
  KeyOrder() = default;
  KeyOrder(std::vector<KeyField> fields, uint8_t sort_order, bool case_insensitive);

  // <0, 0, >0 as record a's key sorts before, with, or after record b's.
  int Compare(const char* a, const char* b) const;
  // Writes key_bytes() bytes that order by memcmp exactly as Compare orders
  // the records (collation, case folding and descending fields applied).
  void Normalize(const char* rec, char* out) const;
  // Normalize as one lookup per key byte: byte i of the normalized key is
  // sources[i].map[rec[sources[i].offset]].  Lets a caller build any part of
  // the normalized key without the rest (a sort that compares a few bytes at
  // a time).
  struct ByteSource {
    const uint8_t* map;  // 256 entries
    int offset;          // in the record
  };
  std::vector<ByteSource> ByteSources() const;
  // The key bytes of a record, concatenated.
  std::string Extract(const char* rec) const;
  int key_bytes() const { return key_bytes_; }
  const std::vector<KeyField>& fields() const { return fields_; }

 private:
  std::vector<KeyField> fields_;
  int key_bytes_ = 0;
  bool collate_ = false;
};

// The primary key of a table with the given fields: its first `count` fields.
KeyOrder PrimaryKeyOrder(const std::vector<FieldDef>& fields, int count, uint8_t sort_order);

}  // namespace pdx
