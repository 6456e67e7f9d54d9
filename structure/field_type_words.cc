/*
 * Maps a stored field type to its description word through one switch; the results are string
 * literals, so callers may keep the pointer and must not free it.
 */
#include "structure/field_type_words.h"

namespace structure {

const char* DescriptionTypeWord(db::TFieldType type) {
  switch (type) {
    case db::ftString: return "String";
    case db::ftSmallint: return "SmallInt";
    case db::ftInteger: return "Integer";
    case db::ftBoolean: return "Boolean";
    case db::ftDate: return "Date";
    case db::ftTime: return "Time";
    case db::ftAutoInc: return "AutoInc";
    case db::ftMemo: return "Blob(0,0)";
    case db::ftGraphic: return "Blob(0,5)";
    default: return nullptr;
  }
}

}  // namespace structure
