/*
 * Answers questions about field types from fixed switches and works out where fields lie in a
 * record. IsKnownFieldType takes a raw byte, while the other type functions expect a FieldType.
 * FieldOffsets adds up FieldBytes over the definitions, and ValidateFieldDef throws at the first
 * rule a definition breaks.
 */
#include "platform/engine/field.h"

#include "platform/engine/error.h"

namespace pdx {

// The codes have gaps (0x07, 0x0A and 0x11, for instance), so a range test would not do. A type
// added to FieldType needs its code here too.
bool IsKnownFieldType(uint8_t code) {
  switch (code) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x09:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18: return true;
    default: return false;
  }
}

bool IsBlobType(FieldType t) {
  return t == FieldType::kMemo || t == FieldType::kBinary || t == FieldType::kFmtMemo ||
         t == FieldType::kOle || t == FieldType::kGraphic;
}

char FieldTypeLetter(FieldType t) {
  switch (t) {
    case FieldType::kAlpha: return 'A';
    case FieldType::kDate: return 'D';
    case FieldType::kShort: return 'S';
    case FieldType::kLong: return 'I';
    case FieldType::kMoney: return '$';
    case FieldType::kNumber: return 'N';
    case FieldType::kLogical: return 'L';
    case FieldType::kMemo: return 'M';
    case FieldType::kBinary: return 'B';
    case FieldType::kFmtMemo: return 'F';
    case FieldType::kOle: return 'O';
    case FieldType::kGraphic: return 'G';
    case FieldType::kTime: return 'T';
    case FieldType::kTimestamp: return '@';
    case FieldType::kAutoInc: return '+';
    case FieldType::kBcd: return '#';
    case FieldType::kBytes: return 'Y';
  }
  // Reached only by a value outside the enum, since the switch names every enumerator.
  return '?';
}

const char* FieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::kAlpha: return "Alpha";
    case FieldType::kDate: return "Date";
    case FieldType::kShort: return "Short";
    case FieldType::kLong: return "Long";
    case FieldType::kMoney: return "Money";
    case FieldType::kNumber: return "Number";
    case FieldType::kLogical: return "Logical";
    case FieldType::kMemo: return "Memo";
    case FieldType::kBinary: return "Binary";
    case FieldType::kFmtMemo: return "FmtMemo";
    case FieldType::kOle: return "OLE";
    case FieldType::kGraphic: return "Graphic";
    case FieldType::kTime: return "Time";
    case FieldType::kTimestamp: return "Timestamp";
    case FieldType::kAutoInc: return "AutoInc";
    case FieldType::kBcd: return "BCD";
    case FieldType::kBytes: return "Bytes";
  }
  return "Unknown";
}

int FieldBytes(const FieldDef& f) {
  // For BCD, size is the number of decimals: a field with 2 decimals still takes 17 bytes.
  return f.type == FieldType::kBcd ? 17 : f.size;
}

std::vector<int> FieldOffsets(const std::vector<FieldDef>& fields) {
  // The extra element receives the record size. Alpha 10, BCD and Short give 0, 10, 27, 29; no
  // fields give a single 0.
  std::vector<int> out(fields.size() + 1, 0);
  for (size_t k = 0; k < fields.size(); ++k) out[k + 1] = out[k] + FieldBytes(fields[k]);
  return out;
}

void ValidateFieldDef(const FieldDef& f) {
  auto bad = [&](const std::string& why) { Fail(ErrorKind::kInvalid, "field " + f.name, why); };
  // Tested apart from the other rules because bad() identifies the field by its name.
  if (f.name.empty()) Fail(ErrorKind::kInvalid, "", "a field needs a name");
  if (f.name.size() > 25) bad("name longer than 25 characters");
  int expect = 0;
  // Types with a choice of size check their range and return; the fixed-width ones set expect and
  // share the comparison at the end.
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
      if (f.size < 1 || f.size > 255) bad("size must be 1 to 255");
      return;
    case FieldType::kBcd:
      if (f.size < 0 || f.size > 32) bad("decimals must be 0 to 32");
      return;
    case FieldType::kMemo:
    case FieldType::kBinary:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      // The size counts the leader plus 10, so this allows leaders of 0 to 240 bytes.
      if (f.size < 10 || f.size > 250) bad("BLOB size must be 10 to 250");
      return;
    case FieldType::kShort: expect = 2; break;
    case FieldType::kLogical: expect = 1; break;
    case FieldType::kMoney:
    case FieldType::kNumber:
    case FieldType::kTimestamp: expect = 8; break;
    // Date, Long, Time and AutoInc.
    default: expect = 4; break;
  }
  if (f.size != expect) bad("size must be " + std::to_string(expect));
}

}  // namespace pdx
