// What becomes of a stored value carried into a field of another type: the
// question a structure change asks of every record before it changes a
// field's type or size.  The answer is the one TField::SetValue gives when
// the value is set into a field declared with that column type.
#pragma once

#include <string>

#include "platform/db/variant.h"
#include "platform/engine/field.h"

namespace db {

enum TCarryOver {
  coKept,           // the value goes over whole (Null stays Null)
  coCut,            // a text longer than the new field is cut to its width
  coUnconvertible,  // the field cannot take it: setting it raises "Invalid value"
  coEmptied,        // a value goes over as an empty field
};

class TColumnProbe {
 public:
  // `column_type` as CREATE TABLE and ALTER TABLE ... ADD take it:
  // "CHAR(40)", "INTEGER", "BLOB(0,5)" ...  A type the local SQL does not
  // know raises EDatabaseError with the SQL's message.
  explicit TColumnProbe(const std::string& column_type);

  TCarryOver CarryOver(const Variant& v) const;
  // The field the column type makes (named "probe").
  const pdx::FieldDef& Field() const { return def_; }

 private:
  pdx::FieldDef def_;
};

}  // namespace db
