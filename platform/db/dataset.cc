/*
 * Runs a dataset through its closed, browse, edit and insert states and leaves the table work to
 * the virtual methods of derived classes. Fields read and write one shared record buffer by
 * position, and has_record_ tells whether it holds a record. Changes stay in that buffer until
 * Post hands them to DoPost or Cancel has DoCancel restore it. Details hear of a post or a close
 * through the data sources.
 */
#include "platform/db/dataset.h"

#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/text/strings.h"

namespace db {

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

// Fields owned by this dataset are deleted later, in ~TComponent, when declared_ no longer exists;
// with dataset_ null, ~TField leaves that list alone.
TDataSet::~TDataSet() {
  // Derived classes close themselves; here only the links to other
  // components are cut, so that none of them points at this one.
  for (TField* f : declared_) f->dataset_ = nullptr;
  declared_.clear();
  for (TDataSource* s : sources_) s->dataset_ = nullptr;
  for (TField* f : lookup_users_) f->lookup_dataset_ = nullptr;
}

void TDataSet::SetActive(bool active) {
  if (active) {
    Open();
  } else {
    Close();
  }
}

void TDataSet::Open() {
  if (Active()) return;
  DoOpen();
  state_ = dsBrowse;
  modified_ = false;
  try {
    // The state is already dsBrowse here, so code that calls CheckActive works during the first
    // move.
    First();
  } catch (...) {
    Close();
    throw;
  }
}

void TDataSet::Close() {
  if (!Active()) return;
  // Must come before any change of state: if it throws, the dataset is still open and unchanged
  // here. An edit not yet posted is then dropped, not written.
  FlushBuffers();
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  state_ = dsInactive;
  SetNoRecord();
  eof_ = bof_ = true;
  default_view_.clear();
  default_fields_.clear();
  for (TField* f : declared_) f->Unbind();
  // The details drop their range first; the table is closed whatever they do.
  try {
    NotifyDetails(MasterEvent::kClosed);
  } catch (...) {
    DoClose();
    throw;
  }
  DoClose();
}

void TDataSet::Edit() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (!has_record_) {
    Append();
    return;
  }
  CheckWritable();
  state_ = dsEdit;
  modified_ = false;
}

void TDataSet::Append() {
  CheckActive();
  CheckBrowseMode();
  // Checked after the pending edit is settled and before the buffer is blanked, so a refusal
  // leaves the current record in place.
  CheckWritable();
  buffer_.assign(static_cast<size_t>(RecordWidth()), pdx::Value::Null());
  has_record_ = true;
  state_ = dsInsert;
  modified_ = false;
}

void TDataSet::Post() {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) return;
  // If this throws, the state stays dsEdit or dsInsert and the buffer can be corrected or
  // cancelled.
  DoPost();
  state_ = dsBrowse;
  modified_ = false;
  NotifyDetails(MasterEvent::kPosted);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  state_ = dsBrowse;
  modified_ = false;
  DoCancel();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) return;
  if (modified_) {
    Post();
  } else {
    // An untouched Append is dropped here, so moving away from it writes no blank record.
    Cancel();
  }
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
}

TField* TDataSet::FindField(const std::string& name) const {
  for (TField* f : Visible()) {
    if (text::SameText(f->FieldName(), name)) return f;
  }
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseError("Field '%s' not found", name);
  return f;
}

void TDataSet::SetFilter(const std::string& filter) {
  if (filter == filter_) return;
  std::string old = filter_;
  filter_ = filter;
  if (!Active() || !filtered_) return;
  try {
    FilterChanged();
  } catch (...) {
    filter_ = old;  // a filter that does not parse leaves the old one working
    throw;
  }
}

void TDataSet::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  filtered_ = filtered;
  if (!Active()) return;
  try {
    FilterChanged();
  } catch (...) {
    // The early return proved the old value was the opposite one.
    filtered_ = !filtered;
    throw;
  }
}

void TDataSet::NotifyDetails(MasterEvent event) {
  // A detail may close or move in response; the list itself stays put.
  std::vector<TDataSource*> sources = sources_;
  for (TDataSource* s : sources) s->MasterChanged(event);
}

void TDataSet::SetDefaultFields(std::vector<std::unique_ptr<TField>> fields) {
  default_fields_ = std::move(fields);
  default_view_.clear();
  for (auto& f : default_fields_) {
    f->dataset_ = this;
    default_view_.push_back(f.get());
  }
}

const pdx::Value& TDataSet::ValueAt(int position) const {
  static const pdx::Value kNull;
  // An unbound field has position -1 and so reads as Null.
  if (!has_record_ || position < 0 || position >= static_cast<int>(buffer_.size())) return kNull;
  return buffer_[static_cast<size_t>(position)];
}

void TDataSet::SetValueAt(int position, pdx::Value v) {
  if (state_ != dsEdit && state_ != dsInsert) {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
  buffer_.at(static_cast<size_t>(position)) = std::move(v);
  modified_ = true;
}

}  // namespace db
