/*
 * Turns a Variant into text by the type it holds, leaving the formatting of doubles to the
 * engine's FormatDouble.
 */
#include "platform/db/variant.h"

#include "platform/engine/value_text.h"

namespace db {

std::string Variant::ToString() const {
  switch (VarType()) {
    case varNull: return "";
    case varInteger: return std::to_string(AsInt());
    case varDouble: return pdx::FormatDouble(AsDouble());
    case varBoolean: return AsBool() ? "True" : "False";
    case varString: return AsStr();
  }
  return "";
}

}  // namespace db
