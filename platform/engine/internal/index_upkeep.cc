#include "platform/engine/internal/index_upkeep.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/engine/error.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/index_tree.h"

namespace pdx {

// The .X and .Y of one index, open for writing, and the changes of rows and
// tree made on them.  Files that do not agree with the index's table (no
// tree, a layout not the index's, a row to remove that is not there) show
// it out of date by a step's result: the index is then built whole.
class IndexUpkeep::Files {
 public:
  // Null when the files are out of date.
  static std::unique_ptr<Files> Open(Env* env, const std::string& dir, const SecondaryIndex& si,
                                     const RowLayout& l, Pager* pager) {
    if (si.y_file.empty()) return nullptr;
    std::unique_ptr<Files> f(new Files(l));
    f->x_ = DataFile::Open(env, JoinPath(dir, si.x_file), true);
    for (int k = 0; k < l.key_fields; ++k) f->key_bytes_ += FieldBytes(l.fields[k]);
    if (f->x_->record_size() != l.record_size || f->x_->header().num_key_fields != l.key_fields ||
        f->x_->capacity() < 2) {
      return nullptr;
    }
    f->tree_ = IndexTree::Open(f->x_.get(), DataFile::Open(env, JoinPath(dir, si.y_file), true),
                               l.order, f->key_bytes_);
    if (f->tree_ == nullptr) return nullptr;
    f->y_ = &f->tree_->tree();
    f->SetPager(pager);
    return f;
  }

  void SetPager(Pager* pager) {
    x_->SetPager(pager);
    y_->SetPager(pager);
  }
  DataFile& x() { return *x_; }
  void NoteChanges() {
    x_->NoteChanges();
    y_->NoteChanges();
  }
  void Flush() {
    x_->Flush();
    y_->Flush();
  }
  void Sync() {
    x_->file().Sync();
    y_->file().Sync();
  }

  // Whether the files can take changes in place: rows for `records`
  // records and a tree over them.
  bool Fits(uint32_t records) {
    return records > 0 && x_->header().num_records == records && y_->header().index_levels > 0 &&
           x_->header().first_block != 0;
  }

  // Each change of rows returns false when the files turn out to be out of
  // date.

  // A unique index holding the row's index values already raises
  // kKeyViolation naming `table_name`.
  [[nodiscard]] bool Insert(const char* row, const SecondaryIndex& si,
                            const std::string& table_name) {
    const std::optional<Path> found = tree_->Descend(row);
    if (!found) return false;
    const Path& path = *found;
    const uint16_t xb = tree_->Child(path.back());
    const int n = x_->RecordCount(xb);
    const int pos = LowerBound(xb, row);
    if (pos < n && layout_.order.Compare(x_->Record(xb, pos), row) == 0) return false;
    if (si.def.unique) {
      const char* before = pos > 0 ? x_->Record(xb, pos - 1) : nullptr;
      const char* after = nullptr;
      if (pos < n) {
        after = x_->Record(xb, pos);
      } else if (uint16_t next = x_->NextBlock(xb); next != 0 && x_->RecordCount(next) > 0) {
        after = x_->Record(next, 0);
      }
      for (const char* other : {before, after}) {
        if (other != nullptr && layout_.index_order.Compare(other, row) == 0) {
          Fail(ErrorKind::kKeyViolation, table_name,
               "key violation: index " + si.def.name + " is unique but records share a value");
        }
      }
    }
    if (n < x_->capacity()) {
      x_->InsertRecord(xb, pos, row);
      tree_->FixUp(path, path.size() - 1);
      return true;
    }
    uint16_t nb = x_->AddBlockAfter(xb);
    if (pos == n && x_->NextBlock(nb) == 0) {
      // Rows coming in order at the end start a new last block.
      x_->InsertRecord(nb, 0, row);
    } else {
      const int half = n / 2;
      for (int s = half; s < n; ++s) x_->InsertRecord(nb, s - half, x_->Record(xb, s));
      for (int s = n - 1; s >= half; --s) x_->RemoveRecord(xb, s);
      if (pos > half) {
        x_->InsertRecord(nb, pos - half, row);
      } else {
        x_->InsertRecord(xb, pos, row);
      }
    }
    tree_->FixUp(path, path.size() - 1);
    tree_->AddBlockAfter(path, nb);
    // Splits above may have moved the rows of the path: it is found again.
    for (uint16_t b : {xb, nb}) {
      std::string first(x_->Record(b, 0), static_cast<size_t>(key_bytes_));
      if (!tree_->FixUpBlock(first.data(), b)) return false;
    }
    return true;
  }

  // Gives the row whose key is `row`'s the data block `row` names.  The
  // block number is not part of the key: no row moves.
  [[nodiscard]] bool Renumber(const char* row) {
    const std::optional<Path> path = tree_->Descend(row);
    if (!path) return false;
    const uint16_t xb = tree_->Child(path->back());
    const int pos = Find(xb, row);
    if (pos < 0) return false;
    const size_t at = static_cast<size_t>(layout_.record_size - 2);
    const char* held = x_->Record(xb, pos);
    if (std::memcmp(held + at, row + at, 2) == 0) return true;
    scratch_.assign(held, static_cast<size_t>(layout_.record_size));
    std::memcpy(scratch_.data() + at, row + at, 2);
    x_->SetRecord(xb, pos, scratch_.data());
    return true;
  }

  [[nodiscard]] bool Remove(const char* row) {
    const std::optional<Path> found = tree_->Descend(row);
    if (!found) return false;
    const Path& path = *found;
    const uint16_t xb = tree_->Child(path.back());
    const int pos = Find(xb, row);
    if (pos < 0) return false;
    x_->RemoveRecord(xb, pos);
    if (x_->RecordCount(xb) > 0) {
      tree_->FixUp(path, path.size() - 1);
      return true;
    }
    if (xb != x_->header().first_block) {
      x_->ReleaseBlock(xb);
      return tree_->RemoveBlock(path);
    }
    // The first block stays first: the rows of the block after it move in.
    const uint16_t next = x_->NextBlock(xb);
    if (next == 0) return false;  // no rows left: a build costs nothing
    std::string first(x_->Record(next, 0), static_cast<size_t>(key_bytes_));
    const std::optional<Path> np = tree_->PathTo(first.data(), next);
    if (!np) return false;
    const int count = x_->RecordCount(next);
    for (int s = 0; s < count; ++s) x_->InsertRecord(xb, s, x_->Record(next, s));
    for (int s = count - 1; s >= 0; --s) x_->RemoveRecord(next, s);
    x_->ReleaseBlock(next);
    if (!tree_->RemoveBlock(*np)) return false;
    // The row of the next block came after the first block's: the path to
    // the first block still holds.
    tree_->FixUp(path, path.size() - 1);
    return true;
  }

 private:
  using Path = IndexTree::Path;

  explicit Files(const RowLayout& l) : layout_(l) {}

  // The slot of .X block `b` that holds the row with `row`'s key; -1 when
  // there is none.
  int Find(uint16_t b, const char* row) {
    const int pos = LowerBound(b, row);
    if (pos >= x_->RecordCount(b) || layout_.order.Compare(x_->Record(b, pos), row) != 0) {
      return -1;
    }
    return pos;
  }

  // The first slot of .X block `b` whose row is not below `row`.
  int LowerBound(uint16_t b, const char* row) {
    int lo = 0, hi = x_->RecordCount(b);
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (layout_.order.Compare(x_->Record(b, mid), row) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  const RowLayout& layout_;
  std::unique_ptr<DataFile> x_;
  std::unique_ptr<IndexTree> tree_;
  DataFile* y_ = nullptr;  // the tree's file
  int key_bytes_ = 0;
  std::string scratch_;  // a row being renumbered
};

IndexUpkeep::PerIndex::PerIndex(const Header& table, const SecondaryIndex& si)
    : index(si), maker(table, si) {}
IndexUpkeep::PerIndex::~PerIndex() = default;
IndexUpkeep::PerIndex::PerIndex(PerIndex&&) noexcept = default;

IndexUpkeep::IndexUpkeep(Env* env, std::string dir, std::string table_name, const Header& table,
                         const std::vector<SecondaryIndex>& indexes)
    : env_(env), dir_(std::move(dir)), table_name_(std::move(table_name)) {
  offsets_ = FieldOffsets(table.fields);
  for (int k = 0; k < table.num_key_fields; ++k) key_bytes_ += FieldBytes(table.fields[k]);
  for (const SecondaryIndex& si : indexes) indexes_.emplace_back(table, si);
}

IndexUpkeep::~IndexUpkeep() = default;

bool IndexUpkeep::RowDiffers(const PerIndex& p, const char* old_rec, const char* new_rec) const {
  if (std::memcmp(old_rec, new_rec, key_bytes_) != 0) return true;  // rows hold the key
  for (int pos : p.index.positions) {
    const size_t at = static_cast<size_t>(offsets_[pos]);
    if (std::memcmp(old_rec + at, new_rec + at, offsets_[pos + 1] - offsets_[pos]) != 0)
      return true;
  }
  return false;
}

bool IndexUpkeep::Touches(const char* old_rec, const char* new_rec) const {
  for (const PerIndex& p : indexes_) {
    if (RowDiffers(p, old_rec, new_rec)) return true;
  }
  return false;
}

void IndexUpkeep::Note(PerIndex& p, OpKind kind, const char* rec, uint16_t block, int slot,
                       int64_t number) {
  scratch_.resize(static_cast<size_t>(p.maker.layout().record_size));
  p.maker.Make(rec, block, slot, number, scratch_.data());
  p.ops.push_back(Op{kind, scratch_});
  ++pending_;
}

void IndexUpkeep::Added(const char* rec, uint16_t block, int slot, int64_t number) {
  for (PerIndex& p : indexes_) Note(p, OpKind::kAdd, rec, block, slot, number);
}

void IndexUpkeep::Removed(const char* rec) {
  for (PerIndex& p : indexes_) Note(p, OpKind::kRemove, rec, 0, 0, 0);
}

void IndexUpkeep::Moved(const char* rec, uint16_t block) {
  for (PerIndex& p : indexes_) Note(p, OpKind::kMove, rec, block, 0, 0);
}

void IndexUpkeep::Changed(const char* old_rec, const char* new_rec, uint16_t block) {
  for (PerIndex& p : indexes_) {
    if (!RowDiffers(p, old_rec, new_rec)) continue;
    Note(p, OpKind::kRemove, old_rec, 0, 0, 0);
    Note(p, OpKind::kAdd, new_rec, block, 0, 0);
  }
}

void IndexUpkeep::Discard() {
  for (PerIndex& p : indexes_) {
    p.ops.clear();
    p.files.reset();
  }
  pending_ = 0;
}

std::vector<SecondaryIndex> IndexUpkeep::Apply(Pager* pager, uint32_t records) {
  std::vector<SecondaryIndex> rebuild;
  for (PerIndex& p : indexes_) {
    if (p.ops.empty()) continue;
    // The rows the files hold before these changes.
    int64_t before = records;
    for (const Op& op : p.ops) {
      if (op.kind != OpKind::kMove) before += op.kind == OpKind::kAdd ? -1 : 1;
    }
    bool in_place = false;
    try {
      if (p.files == nullptr) {
        p.files = Files::Open(env_, dir_, p.index, p.maker.layout(), pager);
      }
      if (p.files != nullptr) {
        p.files->SetPager(pager);
        in_place = before > 0 && p.files->Fits(static_cast<uint32_t>(before)) && ApplyOps(p);
      }
    } catch (const EngineError& e) {
      if (e.kind() != ErrorKind::kCorrupt) throw;
      // A damaged index is built again.
    }
    if (!in_place) {
      // Blocks written before the files were found out of date are guarded
      // by the journal like the rest; the build replaces the files whole.
      p.files.reset();
      rebuild.push_back(p.index);
    }
    pending_ -= p.ops.size();
    p.ops.clear();
  }
  pending_ = 0;
  return rebuild;
}

bool IndexUpkeep::ApplyOps(PerIndex& p) {
  // In the order noted: a row added in this batch may move later in it.
  for (const Op& op : p.ops) {
    bool done = false;
    switch (op.kind) {
      case OpKind::kAdd: done = p.files->Insert(op.row.data(), p.index, table_name_); break;
      case OpKind::kRemove: done = p.files->Remove(op.row.data()); break;
      case OpKind::kMove: done = p.files->Renumber(op.row.data()); break;
    }
    if (!done) return false;
  }
  return true;
}

void IndexUpkeep::NoteChanges() {
  for (PerIndex& p : indexes_) {
    if (p.files != nullptr) p.files->NoteChanges();
  }
}

void IndexUpkeep::Write() {
  for (PerIndex& p : indexes_) {
    if (p.files != nullptr) p.files->Flush();
  }
}

void IndexUpkeep::Sync() {
  for (PerIndex& p : indexes_) {
    if (p.files != nullptr) p.files->Sync();
  }
}

}  // namespace pdx
