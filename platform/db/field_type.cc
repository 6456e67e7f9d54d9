/*
 * Translates engine field definitions into the layer's terms with plain switches that hold no
 * state. FieldTypeOf and FieldSizeOf give the type and size of an engine field, and BaseKindOf
 * then reduces a layer type to the family that decides which table fields a declared field may
 * open over.
 */
#include "platform/db/field_type.h"

namespace db {

const char* FieldTypeName(TFieldType t) {
  switch (t) {
    case ftUnknown: return "Unknown";
    case ftString: return "String";
    case ftSmallint: return "SmallInt";
    case ftInteger: return "Integer";
    case ftWord: return "Word";
    case ftBoolean: return "Boolean";
    case ftFloat: return "Float";
    case ftCurrency: return "Currency";
    case ftBCD: return "BCD";
    case ftDate: return "Date";
    case ftTime: return "Time";
    case ftDateTime: return "DateTime";
    case ftBytes: return "Bytes";
    case ftVarBytes: return "VarBytes";
    case ftAutoInc: return "AutoInc";
    case ftBlob: return "Blob";
    case ftMemo: return "Memo";
    case ftGraphic: return "Graphic";
    case ftFmtMemo: return "FmtMemo";
    case ftParadoxOle: return "ParadoxOle";
    case ftTypedBinary: return "TypedBinary";
  }
  // Reached only when t holds a number outside the enumeration, because each enumerator returns
  // above.
  return "Unknown";
}

// No engine type gives ftWord, ftVarBytes or ftTypedBinary, so those three never come from a table
// field through this mapping.
TFieldType FieldTypeOf(pdx::FieldType t) {
  using pdx::FieldType;
  switch (t) {
    case FieldType::kAlpha: return ftString;
    case FieldType::kShort: return ftSmallint;
    case FieldType::kLong: return ftInteger;
    case FieldType::kAutoInc: return ftAutoInc;
    case FieldType::kLogical: return ftBoolean;
    case FieldType::kNumber: return ftFloat;
    case FieldType::kMoney: return ftCurrency;
    case FieldType::kBcd: return ftBCD;
    case FieldType::kDate: return ftDate;
    case FieldType::kTime: return ftTime;
    case FieldType::kTimestamp: return ftDateTime;
    case FieldType::kBytes: return ftBytes;
    case FieldType::kMemo: return ftMemo;
    case FieldType::kBinary: return ftBlob;
    case FieldType::kFmtMemo: return ftFmtMemo;
    case FieldType::kOle: return ftParadoxOle;
    case FieldType::kGraphic: return ftGraphic;
  }
  return ftUnknown;
}

int FieldSizeOf(const pdx::FieldDef& f) {
  using pdx::FieldType;
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
    case FieldType::kBcd: return f.size;
    default:
      // A BLOB field defined with size 250 reports 240, while a Long or Date field reports 0.
      return pdx::IsBlobType(f.type) ? f.size - 10 : 0;  // the header counts the 10-byte tail
  }
}

// Date, time and date-time are three separate kinds, although their field classes share a base
// class. Likewise ftCurrency joins ftFloat but ftBCD stands alone.
BaseKind BaseKindOf(TFieldType t) {
  switch (t) {
    case ftString: return BaseKind::kText;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc: return BaseKind::kInteger;
    case ftBoolean: return BaseKind::kLogical;
    case ftFloat:
    case ftCurrency: return BaseKind::kFloat;
    case ftBCD: return BaseKind::kBcd;
    case ftDate: return BaseKind::kDate;
    case ftTime: return BaseKind::kTime;
    case ftDateTime: return BaseKind::kDateTime;
    case ftBytes:
    case ftVarBytes: return BaseKind::kBytes;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftTypedBinary: return BaseKind::kBlob;
    // Leaves the switch to share the return below with numbers outside the enumeration.
    case ftUnknown: break;
  }
  return BaseKind::kUnknown;
}

}  // namespace db
