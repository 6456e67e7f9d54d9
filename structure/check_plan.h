// The plan of a structure check: after a run that only compared (CheckOnly),
// what a real run would do to each described table, and what its changes
// would do to the values stored.  Making a plan reads the catalogue and
// writes nothing: no table, no copy, no sweep.
//
// The statements, the copies and the key and index lists are made by the
// same functions the check makes them with, so a check run after the plan
// (on an unchanged catalogue) sends exactly the statements shown.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/db/session.h"
#include "structure/carry_over.h"
#include "structure/structure_check.h"

namespace structure {

// A field's type in the description's words ("String", "SmallInt",
// "Blob(0,0)" ...) and its size (a text field's width, else 0).
struct PlannedType {
  std::string type;
  int size = 0;
};

// A field that the check would add (absent) or drop and add again
// (changed), with what the change does to the stored values: the number of
// records whose text would be cut to the new width, whose value the new
// field cannot take (the check would stop there, and put the table back),
// and whose value would arrive empty.  An absent field has no stored type
// and no counts.
struct PlannedField {
  std::string field;
  bool absent = false;
  PlannedType stored;
  PlannedType described;
  long cut = 0;
  long unconvertible = 0;
  long emptied = 0;
  // The first few values the field cannot take, with their records.
  std::vector<UnconvertibleValue> first_unconvertible;
};

struct PlannedIndex {
  std::string name;
  std::vector<std::string> fields;
  bool changes = false;  // no such index now, or on other fields or options
};

struct PlannedTable {
  std::string table;    // as described
  std::string caption;  // as described
  std::string state;    // "New", "True" or "False"
  std::vector<PlannedField> fields;
  std::vector<std::string> statements;                      // each the exact text sent
  std::vector<std::pair<std::string, std::string>> copies;  // entry, copy
  // The primary key the check declares again (empty: none), and whether it
  // differs from the key the table has now.
  std::vector<std::string> key;
  bool key_changes = false;
  std::vector<PlannedIndex> indexes;
};

struct CheckPlan {
  std::vector<PlannedTable> tables;
  // A table would be created or altered, or a key or an index would change.
  bool HasChanges() const;
  // The first table (in description order) holding a value that its
  // re-defined field cannot take: the check stops there, before it changes
  // anything.  Null when the check would run to its end.
  const PlannedTable* StopsAt() const;
};

// The plan of `check`, which has just run with CheckOnly set and returned
// true.  Texts stay code page 1251.
CheckPlan MakePlan(StructureCheck& check, db::TSession& session, const std::string& AliasName);

// The plan for people (a block per table) and for scripts (one JSON
// document), both in UTF-8.
std::string PlanText(const CheckPlan& plan);
std::string PlanJson(const CheckPlan& plan);

}  // namespace structure
