/*
 * Keeps a table's index definitions as a list that is rebuilt whole and searched by name. Update
 * only runs the stored callback, which is handed this list to refill.
 */
#include "platform/db/index_defs.h"

#include "platform/db/database_error.h"
#include "platform/text/strings.h"

namespace db {

void TIndexDefs::Update() {
  if (update_) update_(*this);
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (text::SameText(items_[i].Name(), name)) return i;
  }
  return -1;
}

const TIndexDef& TIndexDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseError("Index '%s' not found", name);
  return items_[i];
}

void TIndexDefs::Assign(const std::vector<pdx::IndexDef>& indexes) {
  // References handed out earlier by Find or Items become invalid here.
  items_.clear();
  for (const pdx::IndexDef& d : indexes) {
    std::string fields;
    // The separator goes only between names: City and Name give "City;Name".
    for (const std::string& f : d.fields) fields += (fields.empty() ? "" : ";") + f;
    TIndexOptions options;
    if (d.primary) options.Include(ixPrimary);
    if (d.primary || d.unique) options.Include(ixUnique);  // a primary key is unique
    if (d.descending) options.Include(ixDescending);
    if (d.case_insensitive) options.Include(ixCaseInsensitive);
    items_.emplace_back(d.name, fields, options);
  }
}

}  // namespace db
