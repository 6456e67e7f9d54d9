#include "platform/engine/check.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/engine/error.h"
#include "platform/engine/internal/chain_scan.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/primary_index.h"
#include "platform/engine/internal/record_source.h"
#include "platform/engine/internal/row_sort.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/engine/table.h"

namespace pdx {
namespace {

// Where a check's sort spills its runs: a file of its own in the system's
// temporary directory.  Not beside the table, where an index build spills:
// a check only reads, so it runs beside other readers and other checks of
// the same table, which would share that one file, and for users who may
// not write the catalogue's directory; and every other open of the table
// would take a file there for a build's leftover to be removed.
std::string SpillPath() {
  static std::atomic<uint64_t> serial{0};
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::random_device random;
  const uint64_t tag = (uint64_t{random()} << 32 | random()) ^ serial++;
  char name[40];
  std::snprintf(name, sizeof name, "pdx-check-%016llx.~SR", static_cast<unsigned long long>(tag));
  return (dir / name).string();
}

class Checker {
 public:
  Checker(Table* t, Env* env, size_t max) : t_(t), env_(env), df_(t->data_file()), max_(max) {}

  std::vector<std::string> Run() {
    const Header& h = df_.header();
    // The chain, the counters and the size (internal/chain_scan.h); the
    // BLOBs are read whole with the records.
    Guard([&] { faults_ = ChainFaults(RecordsOf(*t_), ScanChain(df_, nullptr, false), max_); });
    if (faults_.empty()) Guard([&] { CheckRecords(h); });
    if (faults_.empty() && h.num_key_fields > 0) Guard([&] { CheckPrimaryIndex(h); });
    if (faults_.empty()) {
      for (const SecondaryIndex& si : t_->secondary_indexes()) {
        Guard([&] { CheckSecondaryIndex(h, si); });
      }
    }
    return faults_;
  }

 private:
  void Add(const std::string& s) {
    if (faults_.size() < max_) faults_.push_back(s);
  }
  template <typename F>
  bool Guard(F f) {
    try {
      f();
      return true;
    } catch (const EngineError& e) {
      Add(e.what());
      return false;
    }
  }
  std::string Where() const { return FileText(df_.path()) + ": "; }

  // The level-1 rows of the .PX must list the chain's blocks in order with
  // their first keys and record counts.
  void CheckPrimaryIndex(const Header& h) {
    std::string px = FindTableFile(env_, t_->dir(), WithExtension(t_->name(), "PX"));
    if (px.empty()) return;  // tables copied without their index are still read
    std::string path = JoinPath(t_->dir(), px);
    std::string fault;
    std::vector<IndexLeaf> leaves = ReadPrimaryIndexLeaves(env_, path, h, &fault);
    if (!fault.empty()) Add(path + ": " + fault);
    int key_bytes = static_cast<int>(PrimaryKeyOrder(h.fields, h.num_key_fields, 0).key_bytes());
    size_t i = 0;
    for (uint16_t b = h.first_block; b != 0; b = df_.NextBlock(b), ++i) {
      if (i >= leaves.size() || leaves[i].block != b) {
        Add(path + ": primary index does not list data block " + std::to_string(b) + " in order");
        return;
      }
      int count = df_.RecordCount(b);
      if (leaves[i].records != static_cast<uint32_t>(count) ||
          leaves[i].first_key != std::string(df_.Record(b, 0), key_bytes)) {
        Add(path + ": primary index entry for block " + std::to_string(b) + " is out of date");
        return;
      }
    }
    if (i != leaves.size()) Add(path + ": primary index lists blocks the table does not have");
  }

  // The .X file must hold exactly the rows the records call for, in order,
  // and the .Y tree must list the .X blocks.  The rows called for are
  // sorted within the sort's budget, past it through a spill file.
  void CheckSecondaryIndex(const Header& h, const SecondaryIndex& si) {
    const RowLayout l = MakeRowLayout(h, si);
    SpillFile spill(env_, SpillPath());
    WantedRows want(RecordsOf(*t_), si, &spill);
    std::string wanted(static_cast<size_t>(l.record_size), '\0');
    // A verdict reached before the last row called for still reads the
    // rest before it is given: a unique index's duplicate, wherever it
    // lies, is what is reported then.
    auto rest = [&] {
      while (want.Next(wanted.data())) {
      }
    };
    std::vector<std::string> said;
    try {
      CompareRows(si, l, want, wanted.data(), &said);
    } catch (const EngineError&) {
      rest();
      throw;
    }
    rest();
    for (const std::string& s : said) Add(s);
  }

  // The rows of the index's files against those `want` gives, read in
  // step: the faults go to `said`.
  void CompareRows(const SecondaryIndex& si, const RowLayout& l, WantedRows& want, char* wanted,
                   std::vector<std::string>* said) {
    std::string path = JoinPath(t_->dir(), si.x_file);
    auto x = DataFile::Open(env_, path, false);
    // Non-maintained indexes (file types 3 and 6) may lag behind their table.
    bool maintained = IsMaintainedRows(x->header().file_type);
    if (x->header().record_size != l.record_size) {
      said->push_back(path + ": index rows disagree with the table's fields");
      return;
    }
    size_t i = 0;
    size_t wrong_blocks = 0;  // rows that name another data block than their record's
    std::string first_wrong;
    std::vector<IndexLeaf> blocks;
    int key_bytes = 0;
    for (int k = 0; k < l.key_fields; ++k) key_bytes += FieldBytes(l.fields[k]);
    uint16_t prev = 0;
    for (uint16_t b = x->header().first_block; b != 0; prev = b, b = x->NextBlock(b)) {
      if (x->PrevBlock(b) != prev || blocks.size() > x->header().total_blocks) {
        said->push_back(path + ": block chain broken at block " + std::to_string(b));
        return;
      }
      int count = x->RecordCount(b);
      if (count > 0) {
        blocks.push_back(
            IndexLeaf{std::string(x->Record(b, 0), key_bytes), b, static_cast<uint32_t>(count)});
      }
      // A keyed table's row must match in its values; its data block
      // (Blk Num) is judged apart, so that a row that names the wrong
      // block is reported as such.
      const size_t compared = l.keyed ? l.record_size - 2 : l.record_size;
      for (int r = 0; r < count; ++r, ++i) {
        const char* row = x->Record(b, r);
        if (i >= want.size() || !want.Next(wanted) || std::memcmp(wanted, row, compared) != 0) {
          if (!maintained) return;
          said->push_back(path + ": index " + si.def.name + " is out of date (row " +
                          std::to_string(i + 1) + ")");
          return;
        }
        if (maintained && RowBlock(l, row) != RowBlock(l, wanted) && wrong_blocks++ == 0) {
          first_wrong = "row " + std::to_string(i + 1) + " names data block " +
                        std::to_string(RowBlock(l, row)) + ", its record is in block " +
                        std::to_string(RowBlock(l, wanted));
        }
      }
    }
    if (i != want.size()) {
      if (!maintained) return;
      said->push_back(path + ": index " + si.def.name + " has " + std::to_string(i) + " rows for " +
                      std::to_string(want.size()) + " records");
      return;
    }
    if (wrong_blocks > 0) {
      said->push_back(path + ": index " + si.def.name + " names the wrong data block in " +
                      std::to_string(wrong_blocks) + (wrong_blocks == 1 ? " row" : " rows") + " (" +
                      first_wrong + ")");
    }
    if (si.y_file.empty()) return;
    std::string y = JoinPath(t_->dir(), si.y_file);
    std::string fault;
    std::vector<IndexLeaf> leaves = ReadIndexTreeLeaves(
        env_, y, x->header(), si.composite ? FileType::kCompositeTree : FileType::kSecondaryTree,
        &fault);
    if (!fault.empty()) said->push_back(y + ": " + fault);
    bool same = leaves.size() == blocks.size();
    for (size_t k = 0; same && k < leaves.size(); ++k) {
      same = leaves[k].block == blocks[k].block && leaves[k].records == blocks[k].records &&
             leaves[k].first_key == blocks[k].first_key;
    }
    if (!same) said->push_back(y + ": index tree does not match the rows of " + si.x_file);
  }

  // False, with the fault named, when a field of record n (0-based) holds
  // bytes that are not a value of its type (codec.h, ValueFault).
  bool RecordReads(const Header& h, const char* rec, uint64_t n) {
    int off = 0;
    for (const FieldDef& f : h.fields) {
      const std::string why = ValueFault(f, rec + off);
      off += FieldBytes(f);
      if (!why.empty()) {
        Add(Where() + "record " + std::to_string(n + 1) + ", field " + f.name +
            " does not read: " + why);
        return false;
      }
    }
    return true;
  }

  void CheckRecords(const Header& h) {
    const auto& fs = h.fields;
    int key_bytes = 0;
    bool comparable_key = true;
    for (int k = 0; k < h.num_key_fields; ++k) {
      key_bytes += FieldBytes(fs[k]);
      // Alpha keys of sort orders other than binary and 1251 follow
      // collations this engine does not know; their order is not judged.
      if (fs[k].type == FieldType::kAlpha && h.sort_order != 0 &&
          h.sort_order != kSortOrderCyrillic) {
        comparable_key = false;
      }
    }
    KeyOrder order = PrimaryKeyOrder(fs, h.num_key_fields, h.sort_order);
    std::string prev_key;
    int64_t max_auto = 0;
    uint64_t n = 0;
    for (RecordId id = t_->First(); id.valid(); id = t_->Next(id), ++n) {
      std::string rec(t_->RawRecord(id), h.record_size);
      if (!RecordReads(h, rec.data(), n)) {  // its key order and BLOBs say nothing
        if (faults_.size() >= max_) return;
        continue;
      }
      int off = 0;
      for (const FieldDef& f : fs) {
        const char* p = rec.data() + off;
        off += FieldBytes(f);
        if (IsBlobType(f.type)) {
          BlobDescriptor d = DecodeBlobDescriptor(f, p);
          if (d.length <= static_cast<uint32_t>(f.size - 10)) continue;
          const size_t before = faults_.size();
          if (!Guard([&] { t_->ReadBlob(f, p); }) && faults_.size() > before) {
            faults_.back() = Where() + "record " + std::to_string(n + 1) + ", field " + f.name +
                             ": dangling BLOB reference (" + faults_.back() + ")";
          }
        } else if (f.type == FieldType::kAutoInc) {
          Value v = DecodeValue(f, p);
          if (!v.null && v.i > max_auto) max_auto = v.i;
        }
      }
      if (key_bytes > 0 && comparable_key) {
        std::string key = rec.substr(0, key_bytes);
        if (!prev_key.empty() && order.Compare(prev_key.data(), key.data()) >= 0) {
          Add(Where() + "record " + std::to_string(n + 1) + " is out of key order");
        }
        prev_key = std::move(key);
      }
      if (faults_.size() >= max_) return;
    }
    if (max_auto > static_cast<int64_t>(h.auto_increment)) {
      Add(Where() + "AutoInc counter " + std::to_string(h.auto_increment) +
          " is below the highest value in use (" + std::to_string(max_auto) + ")");
    }
  }

  Table* t_;
  Env* env_;
  DataFile& df_;
  size_t max_;
  std::vector<std::string> faults_;
};

}  // namespace

std::vector<std::string> CheckTable(const std::string& dir, const std::string& name, Env* env,
                                    size_t max_faults) {
  std::unique_ptr<Table> t;
  try {
    t = Table::Open(dir, name, false, env);
  } catch (const EngineError& e) {
    return {e.what()};
  }
  // The table's own Env: a table read through its journal (a full disk)
  // is checked as it reads.
  return Checker(t.get(), t->env(), max_faults).Run();
}

void VerifyTable(const std::string& dir, const std::string& name, Env* env) {
  Table::Open(dir, name, false, env)->VerifyStructure();
}

std::string RepairAdvice(const std::string& dir, const std::string& table) {
  auto word = [](const std::string& s) {
    const std::string text = FileText(s);
    return text.find_first_of(" \t'\"") == std::string::npos ? text : "\"" + text + "\"";
  };
  return "to repair the table, run: pdx repair " + word(dir) + " " + word(table);
}

}  // namespace pdx
