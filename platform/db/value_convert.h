// Conversions between the engine's values and the layer's Variants and
// texts, for one engine field.
//
//   engine type                 Variant          text (AsString)
//   Short, Long, AutoInc        int              decimal
//   Logical                     bool             "True" / "False"
//   Number, Money, BCD          double           shortest decimal; BCD with its decimals
//   Date, Time, Timestamp       text             "YYYY-MM-DD", "HH:MM:SS[.mmm]", both
//   Alpha, Bytes, BLOBs         text             the bytes themselves
//
// NULL is the Null Variant and the empty text.
#pragma once

#include <string>

#include "platform/db/variant.h"
#include "platform/engine/field.h"

namespace db {

Variant ToVariant(const pdx::FieldDef& f, const pdx::Value& v);
std::string ToText(const pdx::FieldDef& f, const pdx::Value& v);

// The engine value of `v` for field `f`; false when the field cannot take it
// (text that is no number for a number field, a number out of the field's
// range, bytes wider than the field ...).  A text for an Alpha field is cut
// to the field's width; a Null or empty text gives NULL.
bool FromVariant(const pdx::FieldDef& f, const Variant& v, pdx::Value* out);
// The same, taking a text out of `v` instead of copying it.
bool FromVariant(const pdx::FieldDef& f, Variant&& v, pdx::Value* out);

// "True"/"False", "T"/"F", "Yes"/"No", "Y"/"N", "1"/"0", case ignored.
bool ParseBoolean(const std::string& s, bool* out);

}  // namespace db
