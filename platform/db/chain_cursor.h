// The walk of a table in its own order, for the table component.
#pragma once

#include <vector>

#include "platform/db/table_storage.h"

namespace db {

// The table's own order (key order for a keyed table, the order of the
// records otherwise), walked like an index.  It has no leading fields, so
// it is never asked to seek.
class ChainCursor : public pdx::IndexCursor {
 public:
  explicit ChainCursor(TableStorage* table) : table_(table) {}
  void First() override { id_ = table_->First(); }
  void Seek(const pdx::Record&) override { First(); }
  bool Valid() override { return id_.valid(); }
  void Next() override { id_ = table_->Next(id_); }
  pdx::RecordId record() override { return id_; }
  int ComparePrefix(const pdx::Record&) override { return 0; }
  const std::vector<int>& field_positions() const override { return positions_; }
  void Reset(pdx::RecordId id) { id_ = id; }

 private:
  TableStorage* table_;
  pdx::RecordId id_;
  std::vector<int> positions_;
};

}  // namespace db
