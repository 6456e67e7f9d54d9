// What a re-definition of a table's fields does to the values it stores:
// for every field the structure check would drop and add again, how many
// values would be cut to the new width, how many the new field cannot take
// (the copy-back would stop there with "Invalid value for field"), and how
// many would arrive empty, with the first few values it cannot take and
// their records.  The plan shows it; the check asks it of every table it
// would alter before it changes the first one.
#pragma once

#include <string>
#include <vector>

#include "platform/db/table.h"
#include "structure/structure_model.h"

namespace structure {

// A value the new field cannot take: its record ("record " and the primary
// key's fields as NAME=value, joined by ", "; or "record N", N counted from
// 1, for a table without a key) and the value as text.  Code page 1251.
struct UnconvertibleValue {
  std::string record;
  std::string value;
};

struct CarriedField {
  std::string field;
  long cut = 0;
  long unconvertible = 0;
  long emptied = 0;
  std::vector<UnconvertibleValue> first_unconvertible;  // at most kUnconvertibleShown
};

inline constexpr size_t kUnconvertibleShown = 3;

enum class CarryScan {
  kCount,      // every changed field, every record: the counts in full
  kFirstStop,  // only fields whose type changes (a width alone only cuts), to the
               // first value that cannot be carried over
};

// Reads `table` (open, at any record; left at its end) for the changed,
// not absent fields of `fields`.  With kFirstStop the result holds at most
// the one field and value found first, and nothing when every value goes.
std::vector<CarriedField> ScanCarryOver(db::TTable& table,
                                        const std::vector<FieldDescription>& fields,
                                        CarryScan scan);

// The text of a value as a message quotes it: in double quotes, cut to a
// readable length with its size said.
std::string QuotedValue(const std::string& value);

}  // namespace structure
