/*
 * Opens, reopens and closes a dataset over one engine table, and keeps the settings that decide
 * what is walked. Settings that name the table are only stored, behind CheckInactive, and take
 * effect in DoOpen, which gets the storage from the alias's driver, binds the fields, makes the
 * cursor, parses the filter and sets the master range. The cursors walk table_, so they are
 * dropped before it is released and made again once a new storage is open. A new index or filter
 * on an open table needs browse mode and ends in First.
 */
#include "platform/db/table.h"

#include <cstdio>

#include "platform/db/chain_cursor.h"
#include "platform/db/database_error.h"
#include "platform/db/field_family.h"
#include "platform/db/field_names.h"
#include "platform/db/session.h"
#include "platform/db/value_convert.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"

namespace db {

TTable::TTable(TComponent* owner)
    : TDataSet(owner),
      field_defs_([this](TFieldDefs& d) { ReadFieldDefs(d); }),
      index_defs_([this](TIndexDefs& d) { ReadIndexDefs(d); }) {}

TTable::~TTable() {
  try {
    Close();
  } catch (const std::exception& e) {
    // No caller is left to report to: the error goes to the standard error
    // stream, and the table is closed all the same.
    std::fprintf(stderr, "%s\n", text::Cp1251ToUtf8(table_name_ + ": " + e.what()).c_str());
    // When DoClose threw, it had already moved table_ out, so the second Close finds no engine
    // table left and only finishes the closing.
    SetHeldBack(false);
    try {
      Close();
    } catch (const std::exception&) {
      // Reported above; the engine table is dropped.
    }
  }
  SetHeldBack(false);
  // Takes this table off the source's detail list, which would otherwise still name a destroyed
  // object.
  SetMasterSource(nullptr);
  // Out of the session's write orders, whether it was ever opened or not.
  if (work_ != nullptr) work_->Forget(this);
  // SessionName can change once the table is closed, so the session named now may not be the one
  // work_ was taken from; both are told.
  if (TSession* s = FindSession(session_name_); s != nullptr) s->Work().Forget(this);
}

// ---- Settings ----

void TTable::SetDatabaseName(const std::string& alias) {
  CheckInactive();
  database_name_ = alias;
}

void TTable::SetSessionName(const std::string& name) {
  CheckInactive();
  session_name_ = name;
}

void TTable::SetTableName(const std::string& name) {
  CheckInactive();
  table_name_ = name;
}

void TTable::SetTableType(TTableType type) {
  CheckInactive();
  table_type_ = type;
}

void TTable::SetReadOnly(bool read_only) {
  CheckInactive();
  read_only_ = read_only;
}

void TTable::SetEnv(pdx::Env* env) {
  CheckInactive();
  env_ = env;
}

void TTable::SetIndexName(const std::string& name) {
  if (name == index_name_) return;
  if (!Active()) {
    index_name_ = name;
    return;
  }
  CheckBrowseMode();
  std::string old = index_name_;
  index_name_ = name;
  try {
    // OpenCursor reads index_name_, so the new name is stored first. It replaces cursor_ only
    // after the new one has opened, so putting the old name back after a failure leaves the old
    // walk intact.
    OpenCursor();
  } catch (...) {
    index_name_ = old;
    throw;
  }
  // Follows OpenCursor, because the master key is built for the fields of the index now walked.
  SyncToMaster();
  First();
}

void TTable::SetMasterSource(TDataSource* source) {
  if (source == master_source_) return;
  if (master_source_ != nullptr) master_source_->RemoveDetail(this);
  master_source_ = source;
  if (master_source_ != nullptr) master_source_->AddDetail(this);
  if (Active()) MasterChanged(MasterEvent::kRelinked);
}

void TTable::SetMasterFields(const std::string& names) {
  master_fields_ = names;
  if (Active()) MasterChanged(MasterEvent::kRelinked);
}

std::string TableFileName(const std::string& table_name) {
  return EngineCall([&] { return pdx::TableFileName(text::Cp1251ToUtf8(table_name)); });
}

std::string TTable::FileName() const {
  const std::string name = text::Cp1251ToUtf8(table_name_);
  return EngineCall([&] { return StorageDriver().FileName(name); });
}

Driver& TTable::StorageDriver() const {
  return SessionByName(session_name_).AliasDriver(database_name_);
}

std::string TTable::Directory() const {
  TSession& session = SessionByName(session_name_);
  session.Open();
  return session.AliasLocation(database_name_);
}

// ---- Definitions and indexes ----

void TTable::ReadFieldDefs(TFieldDefs& defs) {
  if (table_ != nullptr) {
    defs.Assign(table_->fields());
    return;
  }
  std::string dir = Directory();
  defs.Assign(EngineCall([&] { return StorageDriver().ReadFields(dir, FileName(), env_); }));
}

void TTable::ReadIndexDefs(TIndexDefs& defs) {
  if (table_ != nullptr) {
    defs.Assign(EngineCall([&] { return table_->ListIndexes(); }));
    return;
  }
  std::string dir = Directory();
  defs.Assign(EngineCall([&] { return StorageDriver().ListIndexes(dir, FileName(), env_); }));
}

std::string TTable::UnfinishedAlteration() {
  std::string dir = Directory();
  const std::string file = EngineCall([&] { return FileName(); });
  try {
    StorageDriver().RefuseUnderAlteration(dir, file, env_);
  } catch (const pdx::EngineError& e) {
    // The text of a busy or invalid error is returned as the reason; an error of another kind is
    // raised, so an empty result means the check passed.
    if (e.kind() != pdx::ErrorKind::kBusy && e.kind() != pdx::ErrorKind::kInvalid) {
      throw EDatabaseError(e.what());
    }
    return e.what();
  }
  return "";
}

void TTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                      const std::string& desc_fields) {
  CheckInactive();
  if (options.Contains(ixExpression)) {
    DatabaseError("Index '%s': expression indexes are not supported", name);
  }
  pdx::IndexDef def;
  def.name = name;
  def.fields = SplitFieldNames(fields);
  def.primary = options.Contains(ixPrimary);
  def.unique = options.Contains(ixUnique) || def.primary;
  def.case_insensitive = options.Contains(ixCaseInsensitive);
  // One name in desc_fields is enough: fields "A;B" with desc_fields "B" sets a single descending
  // flag for the whole index.
  def.descending = options.Contains(ixDescending) || !SplitFieldNames(desc_fields).empty();
  std::string dir = Directory();
  EngineCall([&] {
    CommittedIsDone(SessionByName(session_name_).Work(),
                    [&] { StorageDriver().AddIndex(dir, FileName(), def, env_); });
  });
}

void TTable::DeleteIndex(const std::string& name) {
  CheckInactive();
  std::string dir = Directory();
  EngineCall([&] {
    CommittedIsDone(SessionByName(session_name_).Work(),
                    [&] { StorageDriver().DeleteIndex(dir, FileName(), name, env_); });
  });
}

void TTable::VerifyTable() {
  CheckInactive();
  std::string dir = Directory();
  EngineCall([&] { StorageDriver().Verify(dir, FileName(), env_); });
}

// ---- Opening and closing ----

void TTable::SetJournaling(bool on) {
  journaling_ = on;
  if (table_ != nullptr) EngineCall([&] { table_->SetJournaling(on); });
}

void TTable::DoOpen() {
  std::string dir = Directory();
  work_ = SessionByName(session_name_).SharedWork();
  // An empty write_refusal_ means the table can be changed; otherwise CheckWritable throws its
  // text. Both refusal members are set anew here, so a busy refusal does not outlast the open it
  // came from.
  write_refusal_ = read_only_ ? "Cannot modify a read-only dataset" : "";
  refused_here_ = false;
  Driver& driver = StorageDriver();
  table_ = EngineCall([&] {
    if (read_only_) return driver.Open(dir, FileName(), false, env_);
    try {
      return driver.Open(dir, FileName(), true, env_);
    } catch (const pdx::EngineError& e) {
      // Another program writes the table: it can still be read.
      if (e.kind() != pdx::ErrorKind::kBusy) throw;
      write_refusal_ = e.what();
      // Tells a table held by this program from one held by another, so that CheckWritable can
      // raise ETableOpenHere instead of the general error.
      refused_here_ = dynamic_cast<const pdx::TableOpenHere*>(&e) != nullptr;
      return driver.Open(dir, FileName(), false, env_);
    }
  });
  if (!journaling_) EngineCall([&] { table_->SetJournaling(false); });
  try {
    field_defs_.Assign(table_->fields());
    BindFields();
    CheckLookupFields();
    OpenCursor();
    ParseFilter();
    for (TField* f : DeclaredFields()) {
      TDataSet* lookup = f->FieldKind() == fkLookup ? f->LookupDataSet() : nullptr;
      if (lookup != nullptr && lookup != this) lookup->Open();
    }
    // Needs the cursor made above, whose field positions MasterKey reads. It sets the range only;
    // no record is loaded here.
    SyncToMaster();
  } catch (...) {
    for (TField* f : DeclaredFields()) f->Unbind();
    SetDefaultFields({});
    try {
      DoClose();
    } catch (const std::exception&) {
      // The error that stopped the open is the one to report.
    }
    throw;
  }
}

void TTable::DoClose() {
  lookup_names_.result = -1;
  lookup_memo_.Reset();
  lookup_cursors_.clear();
  lookup_indexes_.clear();
  lookup_indexes_read_ = false;
  // Cursors go before the table: a ChainCursor is made on a bare pointer to it.
  cursor_.reset();
  count_cursor_.reset();
  filter_expr_.reset();
  range_ = Range::kNone;
  current_ = pdx::RecordId{};
  SetHeldBack(false);
  // Moving the storage into a local leaves table_ null even when Close throws, and the storage is
  // still destroyed on the way out. work_ stays set for the destructor's Forget.
  std::unique_ptr<TableStorage> t = std::move(table_);
  if (t != nullptr) EngineCall([&] { CommittedIsDone(*work_, [&] { t->Close(); }); });
}

// After a batch that the engine committed but could not write into all its
// files, the storage takes no more changes: it is closed (which writes the
// batch through its journal) and opened again, the walk put back on the
// current record.  When the batch still cannot be written, the old storage
// stays (it reads as committed) and the error is raised; when the table
// cannot be opened again for writing, it is opened for reading, the reason
// kept as the refusal of changes, and raised; when not even that, the
// dataset is closed.
void TTable::ReopenStorage() {
  table_->Close();
  cursor_.reset();
  count_cursor_.reset();
  lookup_cursors_.clear();
  const std::string dir = Directory();
  Driver& driver = StorageDriver();
  table_.reset();
  try {
    table_ = driver.Open(dir, FileName(), true, env_);
  } catch (const pdx::EngineError& e) {
    write_refusal_ = e.what();
    try {
      table_ = driver.Open(dir, FileName(), false, env_);
      RestoreWalk();
    } catch (const std::exception&) {
      Close();
    }
    // Rethrows the error of the open for writing, however the inner try ended, so the caller
    // learns that the table could not be reopened for changes.
    throw;
  }
  if (!journaling_) table_->SetJournaling(false);
  RestoreWalk();
}

void TTable::RestoreWalk() {
  OpenCursor();
  if (current_.valid()) {
    // An index walk is found again by the record's values, so they are read into the spare record;
    // the dataset's own buffer is not touched.
    table_->ReadInto(current_, &spare_record_);
    PlaceCursorOn(current_, spare_record_);
  } else if (use_index_) {
    // No current record means that the walk stood past its end, as after deleting its last record.
    // The index cursor is run until it is no longer valid; left at the start, it would let Delete
    // load a first record instead of ending the set.
    for (cursor_->First(); cursor_->Valid(); cursor_->Next()) {
    }
  } else {
    static_cast<ChainCursor&>(*cursor_).Reset(pdx::RecordId{});
  }
}

void TTable::BindFields() {
  const auto& defs = table_->fields();
  if (DeclaredFields().empty()) {
    std::vector<std::unique_ptr<TField>> made;
    for (size_t k = 0; k < defs.size(); ++k) {
      made.push_back(MakeDefaultField(defs[k]));
      made.back()->Bind(defs[k], static_cast<int>(k));
    }
    SetDefaultFields(std::move(made));
    return;
  }
  for (TField* f : DeclaredFields()) {
    // A lookup field has no column in this table, so there is nothing to bind; RecordWidth
    // likewise counts table fields only.
    if (f->FieldKind() == fkLookup) continue;
    int k = table_->FieldIndex(f->FieldName());
    if (k < 0) DatabaseError("Field '%s' not found", f->FieldName());
    TFieldType actual = FieldTypeOf(defs[k].type);
    if (BaseKindOf(actual) != BaseKindOf(f->DataType())) {
      throw EDatabaseError(text::FormatMessage(
          "Type mismatch for field '%s', expecting: %s actual: %s",
          {f->FieldName(), FieldTypeName(f->DataType()), FieldTypeName(actual)}));
    }
    f->Bind(defs[k], k);
  }
}

void TTable::CheckLookupFields() {
  for (TField* f : DeclaredFields()) {
    if (f->FieldKind() != fkLookup) continue;
    if (f->LookupDataSet() == nullptr || SplitFieldNames(f->KeyFields()).empty() ||
        SplitFieldNames(f->LookupKeyFields()).empty() || f->LookupResultField().empty()) {
      DatabaseError("Lookup information for field '%s' is incomplete", f->FieldName());
    }
    for (const std::string& name : SplitFieldNames(f->KeyFields())) FieldByName(name);
  }
}

int TTable::RecordWidth() const {
  return static_cast<int>(table_->fields().size());
}

void TTable::CheckWritable() const {
  // Tested first, because write_refusal_ is set in this case too and would raise the general
  // error.
  if (refused_here_) throw ETableOpenHere(write_refusal_);
  if (!write_refusal_.empty()) throw EDatabaseError(write_refusal_);
}

// The walk: the index IndexName names; the primary key for a detail without
// one; the table's own order otherwise.
void TTable::OpenCursor() {
  bool detail = master_source_ != nullptr && !SplitFieldNames(master_fields_).empty();
  // A detail without IndexName needs the key's order to seek its range: with IndexName "",
  // MasterFields "ID" and one key field, use_index is true and the empty name goes to OpenIndex.
  // With no key fields the walk is a ChainCursor.
  bool use_index = !index_name_.empty() || (detail && table_->key_fields() > 0);
  // Made in a local first, so that a failure leaves cursor_, use_index_ and active_index_
  // describing the old walk.
  std::unique_ptr<pdx::IndexCursor> c = NewCursor(use_index, index_name_);
  use_index_ = use_index;
  active_index_ = index_name_;
  cursor_ = std::move(c);
  count_cursor_.reset();
}

std::unique_ptr<pdx::IndexCursor> TTable::NewCursor(bool use_index, const std::string& index) {
  if (!use_index) return std::make_unique<ChainCursor>(table_.get());
  try {
    return table_->OpenIndex(index);
  } catch (const pdx::EngineError& e) {
    if (e.kind() == pdx::ErrorKind::kNotFound) DatabaseError("Index '%s' not found", index);
    throw EDatabaseError(e.what());
  }
}

void TTable::ParseFilter() {
  std::unique_ptr<FilterExpression> e;
  if (Filtered() && !Filter().empty()) {
    // Names become field positions while parsing, and FilterMatches reads fields by those
    // positions. When filtering is off or the text is empty, the expression stays null and every
    // record passes.
    e = FilterExpression::Parse(
        Filter(), [this](const std::string& name) { return table_->FieldIndex(name); });
  }
  filter_expr_ = std::move(e);  // a filter that does not parse leaves the old one
}

void TTable::FilterChanged() {
  CheckBrowseMode();
  ParseFilter();
  First();
}

}  // namespace db
