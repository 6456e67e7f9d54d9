#include "platform/db/table.h"

#include <algorithm>
#include <exception>

#include "platform/db/chain_cursor.h"
#include "platform/db/database_error.h"
#include "platform/db/value_convert.h"

namespace db {

// ---- The set ----

bool TTable::FilterMatches(pdx::RecordId id) {
  if (filter_expr_ == nullptr) return true;
  const auto& defs = table_->fields();
  return filter_expr_->Matches([&](int k) {
    const pdx::FieldDef& f = defs[static_cast<size_t>(k)];
    pdx::Value v = table_->ReadField(id, k);
    Variant var = ToVariant(f, v);
    if (var.VarType() == varInteger || var.VarType() == varDouble) {
      return FilterValue::Number(var.VarType() == varInteger ? var.AsInt() : var.AsDouble());
    }
    if (var.IsNull() && f.type != pdx::FieldType::kAlpha && !pdx::IsBlobType(f.type) &&
        f.type != pdx::FieldType::kBytes) {
      return FilterValue{};  // a blank number, date or logical compares with nothing
    }
    return FilterValue::Text(ToText(f, v));
  });
}

bool TTable::SeekMatch(pdx::IndexCursor& c) {
  if (range_ == Range::kEmpty) return false;
  for (; c.Valid(); c.Next()) {
    if (range_ == Range::kKey && c.ComparePrefix(range_key_) != 0) return false;
    if (FilterMatches(c.record())) return true;
  }
  return false;
}

void TTable::StartOfSet(pdx::IndexCursor& c) {
  if (range_ == Range::kKey) {
    c.Seek(range_key_);
  } else {
    c.First();
  }
}

void TTable::LoadCurrent() {
  current_ = cursor_->record();
  ReadCurrent();
}

void TTable::ReadCurrent() {
  // Read beside the buffer, then exchanged with it: a failed read leaves
  // the buffer as it was, and a walk allocates nothing per record.
  table_->ReadInto(current_, &spare_record_);
  SwapCurrent(&spare_record_);
}

void TTable::ClearCurrent() {
  current_ = pdx::RecordId{};
  SetNoRecord();
}

void TTable::First() {
  CheckBrowseMode();
  EngineCall([&] {
    if (range_ != Range::kEmpty) StartOfSet(*cursor_);
    if (range_ != Range::kEmpty && SeekMatch(*cursor_)) {
      LoadCurrent();
      SetEof(false);
    } else {
      ClearCurrent();
      SetEof(true);
    }
  });
  SetBof(true);
  NotifyDetails(MasterEvent::kMoved);
}

void TTable::Next() {
  CheckBrowseMode();
  if (Eof()) return;
  bool moved = EngineCall([&] {
    cursor_->Next();
    if (!SeekMatch(*cursor_)) return false;
    LoadCurrent();
    return true;
  });
  if (!moved) {
    SetEof(true);  // the last record stays current
    return;
  }
  SetBof(false);
  NotifyDetails(MasterEvent::kMoved);
}

int TTable::RecordCount() {
  CheckActive();
  if (range_ == Range::kEmpty) return 0;
  return EngineCall([&] {
    if (range_ == Range::kNone && filter_expr_ == nullptr) {
      return static_cast<int>(table_->record_count());
    }
    if (count_cursor_ == nullptr) count_cursor_ = NewCursor(use_index_, active_index_);
    pdx::IndexCursor& c = *count_cursor_;
    StartOfSet(c);
    int n = 0;
    for (; SeekMatch(c); c.Next()) ++n;
    return n;
  });
}

// ---- Changes ----

// Puts the walk on record `id` (holding `values`) after a change.
void TTable::PlaceCursorOn(pdx::RecordId id, const pdx::Record& values) {
  if (!use_index_) {
    static_cast<ChainCursor&>(*cursor_).Reset(id);
    return;
  }
  if (cursor_->Valid() && cursor_->record() == id) return;
  // The entry of the record is among those with its index values.
  pdx::Record prefix;
  for (int k : cursor_->field_positions()) prefix.push_back(values[static_cast<size_t>(k)]);
  for (cursor_->Seek(prefix); cursor_->Valid() && cursor_->ComparePrefix(prefix) == 0;
       cursor_->Next()) {
    if (cursor_->record() == id) return;
  }
}

void TTable::SetHeldBack(bool held) {
  if (work_ != nullptr) {
    if (held) {
      work_->Hold(this);
    } else {
      work_->Release(this);
    }
  }
  held_back_ = held;
}

void TTable::WriteThrough() {
  try {
    if (work_->Write(this, [this] { table_->Flush(); })) held_back_ = false;
  } catch (const pdx::CommittedNotWritten& e) {
    // The batch is the table's: the changes are written as far as the work
    // goes, and it goes on through the table opened again.
    SetHeldBack(false);
    work_->NoteCommitted(e.what());
    ReopenStorage();
  }
}

void TTable::WriteHeldBackChanges() {
  // The clock is read every few changes only: reading it costs as much as
  // a small post.
  if (!held_back_ || ++held_changes_ % kChangesPerClockReading != 0) return;
  if (work_->Due(this)) WriteThrough();
}

void TTable::ChangeMade() {
  // The memo of lookup values may hold the record just changed.
  lookup_memo_.Drop();
  if (WriteDelay().count() <= 0) {
    WriteThrough();
  } else if (!held_back_) {
    SetHeldBack(true);
    held_changes_ = 0;
  }
}

void TTable::FlushBuffers() {
  if (table_ == nullptr || !held_back_) return;
  EngineCall([&] { WriteThrough(); });
}

void TTable::DoPost() {
  EngineCall([&] {
    WriteHeldBackChanges();
    pdx::RecordId id =
        State() == dsEdit ? table_->Update(current_, Buffer()) : table_->Append(Buffer());
    current_ = id;  // where the walk goes back to should the storage be opened again
    ChangeMade();
    ReadCurrent();
    PlaceCursorOn(id, Buffer());
  });
  SetEof(false);
}

void TTable::DoCancel() {
  if (!current_.valid()) {
    ClearCurrent();
    return;
  }
  EngineCall([&] { ReadCurrent(); });
}

void TTable::Delete() {
  CheckActive();
  if (State() == dsInsert) {
    Cancel();
    return;
  }
  if (IsEmpty()) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  CheckWritable();
  Cancel();
  EngineCall([&] {
    WriteHeldBackChanges();
    pdx::RecordId id = current_;
    if (use_index_) {
      cursor_->Next();  // the cursor finds its entry again after the change
      table_->Delete(id);
    } else {
      static_cast<ChainCursor&>(*cursor_).Reset(table_->Delete(id));
    }
    // The record the walk stands on now, which ChangeMade's write may have
    // to find again.
    current_ = cursor_->Valid() ? cursor_->record() : pdx::RecordId{};
    ChangeMade();
    if (SeekMatch(*cursor_)) {
      LoadCurrent();
      SetEof(false);
    } else {
      ClearCurrent();
      SetEof(true);
    }
  });
  NotifyDetails(MasterEvent::kMoved);
}

}  // namespace db
