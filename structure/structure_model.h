// The structure model: what the description file says the catalogue's
// tables must look like.  Entry i of every container belongs to the table of
// the i-th table line of the file (counted from 0); i is the table index of
// the whole structure check.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/text/string_list.h"

namespace structure {

// One described field.  Texts are code page 1251, as read.
struct FieldDescription {
  std::string FieldName;      // at most 41 characters
  std::string FieldTypeText;  // at most 10
  std::string FieldSizeText;  // at most 5, decimal
  std::string KeyMark;        // empty or one character, not trimmed
  int Line = 0;               // the description's line it was read from
  bool Absent = false;        // the existing table has no field of this name
  bool Changed = false;       // absent, or of another type or size
};

struct StructureModel {
  // "NAME=State": "False" after reading, "True" or "New" after comparing.
  text::TStringList TableStates;
  text::TStringList TableCaptions;
  std::vector<std::vector<FieldDescription>> TableFields;
  // The table's index lines, or nothing when it has no index block.
  std::vector<std::unique_ptr<text::TStringList>> TableIndexes;
};

}  // namespace structure
