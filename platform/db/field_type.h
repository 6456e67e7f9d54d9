// The layer's field types and their relation to the engine's.
//
// The enumerations of the layer keep the names users of such components
// know (ftString, fkLookup, ttParadox ...); the prefix of each name already
// says its enumeration, so they are plain enums in namespace db.
#pragma once

#include "platform/engine/field.h"

namespace db {

enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftTypedBinary,
};

// "String", "SmallInt", "Integer" ... for messages.
const char* FieldTypeName(TFieldType t);

// The layer's type of an engine field:
//   Alpha String    Short Smallint   Long Integer     AutoInc AutoInc
//   Logical Boolean Number Float     Money Currency   BCD BCD
//   Date Date       Time Time        Timestamp DateTime  Bytes Bytes
//   Memo Memo       Binary Blob      FmtMemo FmtMemo  OLE ParadoxOle
//   Graphic Graphic
TFieldType FieldTypeOf(pdx::FieldType t);

// The Size the layer reports for an engine field: the width of Alpha and
// Bytes fields, the number of decimals of BCD, the bytes kept in the record
// of a BLOB field, 0 for the others.
int FieldSizeOf(const pdx::FieldDef& f);

// The families of types that a declared field may be bound to: a field of
// one kind opens over any table field of the same kind.
enum class BaseKind {
  kText,
  kInteger,
  kLogical,
  kFloat,
  kBcd,
  kDate,
  kTime,
  kDateTime,
  kBytes,
  kBlob,
  kUnknown
};
BaseKind BaseKindOf(TFieldType t);

}  // namespace db
