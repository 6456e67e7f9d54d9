// Cursors over the primary key and over secondary indexes.

#include <cstring>

#include "platform/engine/error.h"
#include "platform/engine/internal/binary_search.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/index_tree.h"
#include "platform/engine/internal/key.h"
#include "platform/engine/internal/primary_index.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/engine/table.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

// Encodes values for the leading `fields`; an Alpha text wider than its
// field is cut, since only the field's width can compare.
std::string EncodePrefix(const std::vector<FieldDef>& fields, const Record& prefix) {
  if (prefix.size() > fields.size()) {
    Fail(ErrorKind::kInvalid, "", "more values than index fields");
  }
  std::string out;
  for (size_t k = 0; k < prefix.size(); ++k) {
    const FieldDef& f = fields[k];
    if (IsBlobType(f.type)) Fail(ErrorKind::kInvalid, "field " + f.name, "BLOBs are not indexed");
    std::string bytes(FieldBytes(f), '\0');
    Value v = prefix[k];
    if (f.type == FieldType::kAlpha && v.s.size() > bytes.size()) v.s.resize(bytes.size());
    EncodeValue(f, v, bytes.data());
    out += bytes;
  }
  return out;
}

KeyOrder Leading(const KeyOrder& order, size_t n, uint8_t sort_order) {
  std::vector<KeyField> f(order.fields().begin(), order.fields().begin() + n);
  return KeyOrder(f, sort_order, false);
}

class PrimaryCursor : public IndexCursor {
 public:
  explicit PrimaryCursor(Table* t) : t_(t) {
    for (int k = 0; k < t->key_fields(); ++k) {
      positions_.push_back(k);
      key_defs_.push_back(t->fields()[k]);
    }
  }
  void First() override { id_ = t_->First(); }
  void Seek(const Record& prefix) override { id_ = t_->Seek(EncodePrefix(key_defs_, prefix)); }
  bool Valid() override { return id_.valid(); }
  void Next() override { id_ = t_->Next(id_); }
  RecordId record() override { return id_; }
  int ComparePrefix(const Record& prefix) override {
    std::string key = EncodePrefix(key_defs_, prefix);
    return Leading(t_->key_order(), prefix.size(), t_->header().sort_order)
        .Compare(t_->RawRecord(id_), key.data());
  }
  const std::vector<int>& field_positions() const override { return positions_; }

 private:
  Table* t_;
  RecordId id_;
  std::vector<int> positions_;
  std::vector<FieldDef> key_defs_;
};

class SecondaryCursor : public IndexCursor {
 public:
  SecondaryCursor(Table* t, const SecondaryIndex& si)
      : t_(t), si_(si), layout_(MakeRowLayout(t->header(), si)) {
    index_defs_.assign(layout_.fields.begin(), layout_.fields.begin() + si.positions.size());
    for (size_t n = 0; n <= index_defs_.size(); ++n) {
      leading_.push_back(Leading(layout_.index_order, n, t->header().sort_order));
    }
    Load();
  }

  void First() override {
    Sync();
    block_ = x_->header().first_block;
    slot_ = 0;
    if (block_ != 0 && x_->PrevBlock(block_) != 0) {
      Corrupt(x_->path(), "first block has a predecessor");
    }
    if (block_ != 0 && x_->RecordCount(block_) == 0) block_ = NextFilled(block_);
    Remember();
  }

  void Seek(const Record& prefix) override {
    Sync();
    const std::string& probe = Probe(prefix);
    const KeyOrder& order = leading_[prefix.size()];
    if (!SeekNearby(order, probe)) SeekBytes(order, probe);
  }

  bool Valid() override {
    Sync();
    return block_ != 0;
  }

  void Next() override {
    Sync();
    if (block_ == 0) return;
    if (slot_ + 1 < x_->RecordCount(block_)) {
      ++slot_;
    } else {
      block_ = NextFilled(block_);
      slot_ = 0;
    }
    Remember();
  }

  RecordId record() override {
    Sync();
    if (block_ == 0) return RecordId{};
    const char* row = x_->Record(block_, slot_);
    const int ib = layout_.index_bytes;
    if (layout_.keyed) {
      int kb = layout_.record_size - 2 - ib;
      // The record is looked for where the last entry's was, when this is
      // the same entry, or just after it: in an index whose order follows
      // the key's the records of neighbouring entries are neighbours too.
      int slot_hint = -1;
      if (found_.valid()) {
        slot_hint = block_ == found_block_ && slot_ == found_slot_ ? found_.slot : found_.slot + 1;
      }
      key_.assign(row + ib, static_cast<size_t>(kb));
      RecordId id = t_->FindByKey(key_, RowBlock(layout_, row), slot_hint);
      if (!id.valid()) Corrupt(x_->path(), "index row names a record the table lacks");
      found_ = id;
      found_block_ = block_;
      found_slot_ = slot_;
      return id;
    }
    RecordId id{RowBlock(layout_, row), GetTreeU16(row + ib + 6)};
    if (id.block < 1 || id.block > t_->header().total_blocks) {
      Corrupt(x_->path(), "index row names a block the table lacks");
    }
    return id;
  }

  int ComparePrefix(const Record& prefix) override {
    Sync();
    const std::string& probe = Probe(prefix);
    return leading_[prefix.size()].Compare(x_->Record(block_, slot_), probe.data());
  }

  const std::vector<int>& field_positions() const override { return si_.positions; }

 private:
  struct BlockKey {
    std::string first;
    uint16_t block;
  };

  void Load() {
    t_->RefreshIndexes();
    generation_ = t_->index_generation();
    x_ = DataFile::Open(t_->env(), JoinPath(t_->dir(), si_.x_file), false);
    if (x_->header().record_size != layout_.record_size) {
      Corrupt(x_->path(), "index rows disagree with the table's fields");
    }
    // A non-maintained index written elsewhere may lag behind its table.
    if (x_->header().num_records != t_->record_count()) {
      Corrupt(x_->path(), "index " + si_.def.name + " is out of date");
    }
    y_.reset();
    if (!si_.y_file.empty()) {
      try {
        y_ = DataFile::Open(t_->env(), JoinPath(t_->dir(), si_.y_file), false);
      } catch (const EngineError& e) {
        if (e.kind() != ErrorKind::kCorrupt && e.kind() != ErrorKind::kNotFound) throw;
      }
    }
    dir_.clear();
    dir_loaded_ = false;
  }

  // The first key of every block, for a search the .Y cannot lead.
  void LoadDirectory() {
    if (dir_loaded_) return;
    dir_.clear();
    uint16_t prev = 0;
    size_t steps = 0;
    for (uint16_t b = x_->header().first_block; b != 0; prev = b, b = x_->NextBlock(b)) {
      if (++steps > x_->header().total_blocks || x_->PrevBlock(b) != prev) {
        Corrupt(x_->path(), "block chain broken at block " + std::to_string(b));
      }
      if (x_->RecordCount(b) > 0) {
        dir_.push_back(BlockKey{std::string(x_->Record(b, 0), layout_.record_size), b});
      }
    }
    dir_loaded_ = true;
  }

  // After the table rebuilt its indexes, find the place again.
  void Sync() {
    t_->RefreshIndexes();
    if (generation_ == t_->index_generation()) return;
    bool had = block_ != 0;
    std::string row = current_;
    Load();
    if (had) {
      SeekBytes(layout_.order, row);
    } else {
      block_ = 0;
    }
  }

  // The block after `b` that holds rows, or 0; each next block must link
  // back to the one before, which also rules out loops.
  uint16_t NextFilled(uint16_t b) {
    for (;;) {
      const uint16_t n = x_->NextBlock(b);
      if (n == 0) return 0;
      if (x_->PrevBlock(n) != b) {
        Corrupt(x_->path(), "block chain broken at block " + std::to_string(n));
      }
      if (x_->RecordCount(n) > 0) return n;
      b = n;
    }
  }

  // Down the .Y to the first row not below `probe`; the rows are checked
  // where it lands, and the directory searched when they do not bear it out.
  void SeekBytes(const KeyOrder& order, const std::string& probe) {
    if (y_ != nullptr && !dir_loaded_) {
      try {
        const uint16_t b = TreeBlockBelow(*y_, order, probe.data());
        if (b != 0 && SeekFromBlock(*x_, order, probe.data(), b, &block_, &slot_)) {
          Remember();
          return;
        }
      } catch (const EngineError& e) {
        if (e.kind() != ErrorKind::kCorrupt) throw;
      }
    }
    LoadDirectory();
    size_t lo = PartitionPoint(size_t{0}, dir_.size(), [&](size_t k) {
      return order.Compare(dir_[k].first.data(), probe.data()) < 0;
    });
    block_ = 0;
    if (lo > 0) {
      uint16_t b = dir_[lo - 1].block;
      int count = x_->RecordCount(b);
      int slot = PartitionPoint(
          0, count, [&](int k) { return order.Compare(x_->Record(b, k), probe.data()) < 0; });
      if (slot < count) {
        block_ = b;
        slot_ = slot;
      }
    }
    if (block_ == 0 && lo < dir_.size()) {
      block_ = dir_[lo].block;
      slot_ = 0;
    }
    Remember();
  }

  // The entry Seek finds is most often the current one or the one after
  // it: a master walked in this index's order seeks each value just past
  // the last one's entries.  Two comparisons settle it; false leaves the
  // seek to the search.
  bool SeekNearby(const KeyOrder& order, const std::string& probe) {
    if (block_ == 0) return false;
    if (order.Compare(x_->Record(block_, slot_), probe.data()) >= 0) {
      // The current entry, when the one before it is below the probe.
      uint16_t b = block_;
      int s = slot_ - 1;
      if (s < 0) {
        b = x_->PrevBlock(block_);
        if (b != 0) s = x_->RecordCount(b) - 1;
        if (b != 0 && s < 0) return false;
      }
      if (b != 0 && order.Compare(x_->Record(b, s), probe.data()) >= 0) return false;
    } else {
      // The next entry, when it is not below the probe; none: the end.
      uint16_t b = block_;
      int s = slot_ + 1;
      if (s >= x_->RecordCount(block_)) {
        b = x_->NextBlock(block_);
        s = 0;
        if (b != 0 && x_->RecordCount(b) == 0) return false;
      }
      if (b != 0 && order.Compare(x_->Record(b, s), probe.data()) < 0) return false;
      block_ = b;
      slot_ = s;
    }
    Remember();
    return true;
  }

  // The encoded prefix, kept for the next call with the same values (a
  // walk compares each entry with one prefix).
  const std::string& Probe(const Record& prefix) {
    bool same = prefix.size() == probe_values_.size();
    for (size_t k = 0; same && k < prefix.size(); ++k) {
      const Value& a = prefix[k];
      const Value& b = probe_values_[k];
      same =
          a.null == b.null && a.i == b.i && std::memcmp(&a.d, &b.d, sizeof a.d) == 0 && a.s == b.s;
    }
    if (!same || !probe_known_) {
      probe_ = EncodePrefix(index_defs_, prefix);
      probe_values_ = prefix;
      probe_known_ = true;
    }
    return probe_;
  }

  void Remember() {
    if (block_ != 0) current_.assign(x_->Record(block_, slot_), layout_.record_size);
  }

  Table* t_;
  SecondaryIndex si_;
  RowLayout layout_;
  std::vector<FieldDef> index_defs_;
  std::vector<KeyOrder> leading_;  // the order of the first n fields, by n
  std::unique_ptr<DataFile> x_;
  std::unique_ptr<DataFile> y_;  // the .Y, when there is one to read
  std::vector<BlockKey> dir_;
  bool dir_loaded_ = false;
  uint64_t generation_ = 0;
  uint16_t block_ = 0;
  int slot_ = 0;
  std::string current_;
  // Probe(): the last prefix and its encoding.
  Record probe_values_;
  std::string probe_;
  bool probe_known_ = false;
  // record(): the last entry's record, and the entry.
  RecordId found_;
  uint16_t found_block_ = 0;
  int found_slot_ = 0;
  std::string key_;
};

}  // namespace

RecordId Table::SeekKey(const Record& prefix) {
  if (key_fields() == 0) Fail(ErrorKind::kInvalid, name(), "table has no primary key");
  const std::vector<FieldDef> key_defs(fields().begin(), fields().begin() + key_fields());
  return Seek(EncodePrefix(key_defs, prefix));
}

std::unique_ptr<IndexCursor> Table::OpenIndex(const std::string& name) {
  if (name.empty()) {
    if (key_fields() == 0) FailFile(ErrorKind::kNotFound, this->name(), "table has no primary key");
    return std::make_unique<PrimaryCursor>(this);
  }
  for (const SecondaryIndex& si : secondary_indexes()) {
    if (text::SameText(si.def.name, name)) return std::make_unique<SecondaryCursor>(this, si);
  }
  FailFile(ErrorKind::kNotFound, this->name(), "no index named " + name);
}

}  // namespace pdx
