// A data source: shows a dataset (DataSet) to the datasets that name it as
// their MasterSource, and tells them when the dataset opens, moves, posts or
// closes.
#pragma once

#include <vector>

#include "platform/db/component.h"
#include "platform/db/dataset.h"

namespace db {

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);

 private:
  friend class TDataSet;
  friend class TTable;
  void AddDetail(TDataSet* detail) { details_.push_back(detail); }
  void RemoveDetail(TDataSet* detail);
  void MasterChanged(MasterEvent event);

  TDataSet* dataset_ = nullptr;
  std::vector<TDataSet*> details_;
};

}  // namespace db
