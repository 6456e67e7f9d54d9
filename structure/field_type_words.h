// The description's words for the stored field types: the one mapping the
// comparison decides "changed" by and the plan shows, so that a check does
// exactly what its plan says.
#pragma once

#include "platform/db/field_type.h"

namespace structure {

// The description's word for a stored field type ("String", "SmallInt",
// "Integer", "Boolean", "Date", "Time", "AutoInc", "Blob(0,0)",
// "Blob(0,5)"); nullptr for a type the description has no word for, which
// the comparison does not compare (such a field counts as unchanged).
const char* DescriptionTypeWord(db::TFieldType type);

}  // namespace structure
