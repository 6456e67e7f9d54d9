#include "platform/db/column_probe.h"

#include "platform/db/database_error.h"
#include "platform/db/field_type.h"
#include "platform/db/value_convert.h"
#include "platform/engine/error.h"
#include "platform/engine/sql/sql_executor.h"

namespace db {

// The column's field as the local SQL would make it.
TColumnProbe::TColumnProbe(const std::string& column_type) {
  try {
    def_ = pdx::ColumnField("probe", column_type);
  } catch (const pdx::EngineError& e) {
    throw EDatabaseError(e.what());
  }
}

TCarryOver TColumnProbe::CarryOver(const Variant& v) const {
  if (v.IsNull()) return coKept;
  // A text field cuts a longer text before it converts it (TStringField).
  bool cut = false;
  Variant prepared = v;
  if (FieldTypeOf(def_.type) == ftString && def_.size > 0) {
    std::string s = v.ToString();
    if (s.size() > static_cast<size_t>(def_.size)) {
      cut = true;
      s.resize(static_cast<size_t>(def_.size));
    }
    prepared = Variant(std::move(s));
  }
  pdx::Value out;
  if (!FromVariant(def_, prepared, &out)) return coUnconvertible;
  if (out.null) return coEmptied;
  return cut ? coCut : coKept;
}

}  // namespace db
