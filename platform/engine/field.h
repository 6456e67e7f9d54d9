// Field types of Paradox tables and the values they hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdx {

// The type codes as they stand in the header's field-info array.
enum class FieldType : uint8_t {
  kAlpha = 0x01,
  kDate = 0x02,
  kShort = 0x03,
  kLong = 0x04,
  kMoney = 0x05,
  kNumber = 0x06,
  kLogical = 0x09,
  kMemo = 0x0C,
  kBinary = 0x0D,
  kFmtMemo = 0x0E,
  kOle = 0x0F,
  kGraphic = 0x10,
  kTime = 0x14,
  kTimestamp = 0x15,
  kAutoInc = 0x16,
  kBcd = 0x17,
  kBytes = 0x18,
};

bool IsKnownFieldType(uint8_t code);
bool IsBlobType(FieldType t);
// The one-letter name used in documentation and `pdx info` (A, D, S ...).
char FieldTypeLetter(FieldType t);
const char* FieldTypeName(FieldType t);

struct FieldDef {
  std::string name;  // in the table's code page
  FieldType type = FieldType::kAlpha;
  // The header's size byte: the width for A and Y, leader + 10 for blobs,
  // the number of decimals for BCD, the byte count for the others.
  int size = 0;
};

// Bytes the field takes in a record (BCD always 17).
int FieldBytes(const FieldDef& f);
// Where each field starts in a record, and the record's size last.
std::vector<int> FieldOffsets(const std::vector<FieldDef>& fields);

// Checks a definition a new table is to get; raises EngineError(kInvalid)
// naming the field.
void ValidateFieldDef(const FieldDef& f);

// One field's value.  Which member holds it depends on the field type:
//  i: Short, Long, AutoInc, Date (days, 0001-01-01 = 1), Time (ms since
//     midnight), Logical (0/1)
//  d: Number, Money, Timestamp (ms since day 0 of the date scale)
//  s: Alpha (code-page bytes), Bytes, BLOBs (bare bytes; no graphic prefix),
//     BCD (decimal text such as "-1.23")
struct Value {
  bool null = true;
  int64_t i = 0;
  double d = 0;
  std::string s;

  static Value Null() { return Value(); }
  static Value Int(int64_t v) {
    Value x;
    x.null = false;
    x.i = v;
    return x;
  }
  static Value Double(double v) {
    Value x;
    x.null = false;
    x.d = v;
    return x;
  }
  static Value Bool(bool v) { return Int(v ? 1 : 0); }
  static Value Str(std::string v) {
    Value x;
    x.null = false;
    x.s = std::move(v);
    return x;
  }

  bool operator==(const Value& o) const {
    return null == o.null && (null || (i == o.i && d == o.d && s == o.s));
  }
};

using Record = std::vector<Value>;

// Days (0001-01-01 = 1, the number a Date value holds) from a proleptic
// Gregorian date, and back.
int64_t DaysFromCivil(int y, int m, int d);
void CivilFromDays(int64_t days, int* y, int* m, int* d);

// True when the field can store `v` as it stands (BLOBs hold anything): a
// caller asks before it assigns instead of catching the engine's refusal.
bool ValueFits(const FieldDef& f, const Value& v);

// The bytes of a record as a table of `fields` stores it (the record size
// of FieldOffsets): what Table::RawRecord gives and Table::BulkLoad takes.
// BLOB fields are left empty.  Raises EngineError(kInvalid) when a value
// does not fit its field.
std::string EncodeRecord(const std::vector<FieldDef>& fields, const Record& rec);

}  // namespace pdx
