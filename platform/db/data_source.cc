#include "platform/db/data_source.h"

#include <algorithm>

namespace db {

TDataSource::~TDataSource() {
  std::vector<TDataSet*> details = details_;
  details_.clear();
  if (dataset_ != nullptr) {
    auto& s = dataset_->sources_;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
  }
  // The details lose their range and go to their first record; an error of
  // theirs has nowhere to go from here.
  for (TDataSet* d : details) {
    try {
      d->MasterChanged(MasterEvent::kDetached);
    } catch (const std::exception&) {
    }
  }
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) {
    auto& s = dataset_->sources_;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
  }
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->sources_.push_back(this);
  MasterChanged(MasterEvent::kRelinked);
}

void TDataSource::RemoveDetail(TDataSet* detail) {
  details_.erase(std::remove(details_.begin(), details_.end(), detail), details_.end());
}

void TDataSource::MasterChanged(MasterEvent event) {
  std::vector<TDataSet*> details = details_;
  for (TDataSet* d : details) d->MasterChanged(event);
}

}  // namespace db
