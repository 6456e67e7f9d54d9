// Values as text, the way the engine shell prints and reads them:
//   Short, Long, AutoInc  decimal           Number, Money  shortest %g that reads back
//   Date  YYYY-MM-DD                        Time  HH:MM:SS[.mmm]
//   Timestamp  YYYY-MM-DD HH:MM:SS[.mmm]    Logical  true / false
//   BCD  decimal with the field's decimals  Alpha, Memo, FmtMemo  the text itself
//   Bytes, Binary, OLE, Graphic  lowercase hex
// NULL is the empty text.  Texts stay in the table's code page.
#pragma once

#include <string>
#include <string_view>

#include "platform/engine/field.h"

namespace pdx {

std::string FormatValue(const FieldDef& f, const Value& v);

// The reverse; raises EngineError(kInvalid) naming the field when the text
// is not a value of the field's type.
Value ParseValue(const FieldDef& f, std::string_view text);

std::string FormatDouble(double d);

}  // namespace pdx
