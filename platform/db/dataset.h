// A dataset: a set of records with a cursor, the fields that read and set
// the current record, and the data sources that show it to detail datasets.
//
// Cursor: after opening, the dataset stands on its first record; Next past
// the last record sets Eof and leaves the last record current; an empty set
// has Eof and Bof at once and no current record.  Edit puts the current
// record into edit mode (nothing happens when it already is); Post writes it
// and leaves the cursor on it; Cancel drops the changes.  A move while
// editing posts first.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/field.h"
#include "platform/db/variant.h"
#include "platform/engine/field.h"

namespace db {

class TDataSource;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What a master tells its details through its data sources.
enum class MasterEvent {
  kRelinked,  // a new data source, master dataset or master fields
  kMoved,     // the master stands on another record (or on none), also after opening
  kPosted,    // its current record was written (its values may have changed)
  kClosed,
  kDetached,  // the data source itself goes away
};

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool active);
  // Opening an open dataset changes nothing: it stays on its record.
  void Open();
  // Closing writes what the dataset holds back first (FlushBuffers); when
  // that fails the dataset stays open, nothing lost, and the error is raised.
  void Close();
  TDataSetState State() const { return state_; }
  // Writes posted changes that the dataset still holds back to its file.
  virtual void FlushBuffers() {}
  // How long a post or delete may stay held back before it is written to
  // the dataset's files (see TTable: posts are written in batches, and the
  // session's unit of work writes those whose delay is over).  Zero writes
  // each change through as it is made.
  std::chrono::milliseconds WriteDelay() const { return write_delay_; }
  void SetWriteDelay(std::chrono::milliseconds delay) { write_delay_ = delay; }
  static constexpr std::chrono::milliseconds kDefaultWriteDelay{100};

  virtual void First() = 0;
  virtual void Next() = 0;
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return !has_record_; }
  // The exact number of records in the set.
  virtual int RecordCount() = 0;

  // Edit on an empty set appends.
  void Edit();
  // A new record of blank fields, written by Post.
  void Append();
  void Post();
  void Cancel();
  // Removes the current record; the cursor goes to the one that followed.
  virtual void Delete() = 0;
  bool Modified() const { return modified_; }

  // The fields: the declared ones, or, without any, one per table field
  // while the dataset is open (made on opening, destroyed on closing).
  int FieldCount() const { return static_cast<int>(Visible().size()); }
  TField* Fields(int index) const { return Visible().at(index); }
  // Without regard to case; nullptr when absent.
  TField* FindField(const std::string& name) const;
  // Raises EDatabaseError "Field '%s' not found" when absent.
  TField* FieldByName(const std::string& name) const;
  // Declares a field of class F, owned by this dataset.
  template <class F>
  F* AddField(const std::string& name) {
    return new F(this, name);
  }

  // A filter expression over the table's fields (see filter_expression.h),
  // applied while Filtered is true.  Setting one that does not parse on an
  // open dataset raises and keeps the one before.
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& filter);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);

  // The value of `result_field` in the record whose `key_fields` (names
  // joined by ";") hold `key_values`; Null when there is none.  The cursor
  // does not move.
  virtual Variant Lookup(const std::string& key_fields, const std::vector<Variant>& key_values,
                         const std::string& result_field) = 0;

 protected:
  // Opens the table and binds the fields; leaves the state to Open.
  virtual void DoOpen() = 0;
  virtual void DoClose() = 0;
  // Writes the edit buffer (dsEdit: over the current record; dsInsert: as a
  // new one) and makes the written record current.
  virtual void DoPost() = 0;
  // Re-reads the current record into the buffer (none: no record).
  virtual void DoCancel() = 0;
  // Values in a record of the table.
  virtual int RecordWidth() const = 0;
  // Raises EDatabaseError when the records cannot be changed.
  virtual void CheckWritable() const {}
  // The filter changed while open: re-check and go to the first record.
  virtual void FilterChanged() = 0;
  // A master this dataset is a detail of has something to tell.
  virtual void MasterChanged(MasterEvent event) = 0;

  // For the cursor of derived classes: the current record, or none.
  void SetCurrent(pdx::Record values) {
    buffer_ = std::move(values);
    has_record_ = true;
  }
  // The same, exchanging the buffer with `values`: a cursor that reads each
  // record into the buffer it got back reuses the room of both.
  void SwapCurrent(pdx::Record* values) {
    buffer_.swap(*values);
    has_record_ = true;
  }
  void SetNoRecord() {
    buffer_.clear();
    has_record_ = false;
  }
  void SetEof(bool eof) { eof_ = eof; }
  void SetBof(bool bof) { bof_ = bof; }
  // Leaves edit or insert mode by posting (Post) or dropping the changes.
  void CheckBrowseMode();
  void NotifyDetails(MasterEvent event);
  const pdx::Record& Buffer() const { return buffer_; }
  bool HasRecord() const { return has_record_; }
  void CheckActive() const;
  void CheckInactive() const;

  // Fields made by the dataset for an open without declared fields.
  void SetDefaultFields(std::vector<std::unique_ptr<TField>> fields);
  const std::vector<TField*>& DeclaredFields() const { return declared_; }
  const std::vector<TField*>& Visible() const {
    return declared_.empty() ? default_view_ : declared_;
  }

 private:
  friend class TField;
  friend class TDataSource;
  const pdx::Value& ValueAt(int position) const;
  void SetValueAt(int position, pdx::Value v);

  TDataSetState state_ = dsInactive;
  pdx::Record buffer_;
  bool has_record_ = false;
  bool eof_ = true;
  bool bof_ = true;
  bool modified_ = false;
  std::vector<TField*> declared_;
  std::vector<std::unique_ptr<TField>> default_fields_;
  std::vector<TField*> default_view_;
  std::string filter_;
  bool filtered_ = false;
  std::chrono::milliseconds write_delay_ = kDefaultWriteDelay;
  std::vector<TDataSource*> sources_;  // data sources whose DataSet this is
  std::vector<TField*> lookup_users_;  // lookup fields whose LookupDataSet this is
};

}  // namespace db
