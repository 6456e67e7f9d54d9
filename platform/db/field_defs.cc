/*
 * Keeps a table's field definitions, searched by name without regard to case, and refills them
 * through the update_ callback when one is set.
 */
#include "platform/db/field_defs.h"

#include "platform/db/database_error.h"
#include "platform/text/strings.h"

namespace db {

int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (text::SameText(items_[i].Name(), name)) return i;
  }
  return -1;
}

const TFieldDef& TFieldDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseError("Field '%s' not found", name);
  return items_[i];
}

void TFieldDefs::Update() {
  if (update_) update_(*this);
}

void TFieldDefs::Assign(const std::vector<pdx::FieldDef>& fields) {
  items_.clear();
  for (const pdx::FieldDef& f : fields) {
    // Count() is read before the item is added, so numbering starts at 1.
    items_.emplace_back(f.name, FieldTypeOf(f.type), FieldSizeOf(f), Count() + 1);
  }
}

}  // namespace db
