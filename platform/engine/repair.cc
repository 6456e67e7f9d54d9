#include "platform/engine/repair.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/internal/blob_file.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/journal_recovery.h"
#include "platform/engine/internal/primary_index.h"
#include "platform/engine/internal/record_source.h"
#include "platform/engine/internal/restructure.h"
#include "platform/engine/internal/salvage.h"
#include "platform/engine/table.h"
#include "platform/engine/value_text.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

// The lowest n above every one that names a kept damaged file of `base`
// (NAME.EXT.damaged-n) that no side table (NAME-duplicates-n.DB) has
// taken.  Both are asked of the directory by family, which costs the same
// however many tables it holds.
int NextKeptNumber(Env* env, const std::string& dir, const std::string& base) {
  int top = 0;
  for (const std::string& e : env->ListDirFamily(dir, base)) {
    const size_t d = e.rfind(".damaged-");
    if (d != std::string::npos) top = std::max(top, std::atoi(e.c_str() + d + 9));
  }
  int n = top + 1;
  while (!env->ListDirFamily(dir, base + "-duplicates-" + std::to_string(n)).empty()) ++n;
  return n;
}

std::string Plural(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A BLOB field whose reference does not resolve, and why.
struct Dangling {
  size_t record;
  size_t field;
  std::string why;
};

class Repairer {
 public:
  Repairer(Env* env, std::string dir, const std::string& name, bool dry_run)
      : env_(env), dir_(std::move(dir)), name_(name), dry_run_(dry_run) {}

  RepairReport Run() {
    db_file_ = FindTableFile(env_, dir_, TableFileName(name_));
    if (db_file_.empty()) {
      FailFile(ErrorKind::kNotFound, JoinPath(dir_, TableFileName(name_)), "table does not exist");
    }
    base_ = BaseOf(db_file_);
    number_ = NextKeptNumber(env_, dir_, base_);
    hold_ = HoldTable(env_, dir_, db_file_);
    const bool pending = FinishInterruptedWrites();
    std::vector<std::string> faults;
    if (!pending) faults = CheckTable(dir_, db_file_, env_);
    try {
      s_ = SalvageTable(env_, dir_, db_file_);
    } catch (const EngineError& e) {
      throw EngineError(e.kind(), std::string(e.what()) + "; the table cannot be repaired");
    }
    report_.code_page = s_.header.code_page;
    report_.sort_order_id = s_.header.sort_order_id;
    Plan();
    report_.damaged = !faults.empty() || Findings();
    if (!report_.damaged) {
      Line(db_file_ + ": nothing to repair");
      return report_;
    }
    Line(db_file_ + ": damaged" + (faults.empty() ? "" : ":"));
    for (const std::string& f : faults) Line("  " + f);
    Describe();
    if (dry_run_) {
      Line("Dry run: nothing was written.");
      return report_;
    }
    Write();
    std::vector<std::string> after = CheckTable(dir_, db_file_, env_);
    Line(after.empty() ? "Repaired: the check finds " + db_file_ + " sound."
                       : "After the repair the check still finds: " + after.front());
    return report_;
  }

 private:
  void Line(const std::string& s) { report_.lines.push_back(s); }
  // Lines of one kind: the first kMaxLines of them, then how many more.
  void Lines(const std::vector<std::string>& lines) {
    constexpr size_t kMaxLines = 50;
    for (size_t i = 0; i < lines.size() && i < kMaxLines; ++i) Line(lines[i]);
    if (lines.size() > kMaxLines)
      Line("... and " + std::to_string(lines.size() - kMaxLines) + " more like these.");
  }

  // A batch or a restructure cut short is finished or undone first, as any
  // open of the table would; true when one is pending in a dry run (then the
  // files are read as they are).
  bool FinishInterruptedWrites() {
    const bool journal = HasJournal(env_, dir_, db_file_);
    const bool restructure = NeedsRecovery(env_, dir_, db_file_);
    if (!journal && !restructure) return false;
    if (dry_run_) {
      Line(
          "An interrupted write of the table is pending; opening or repairing the table "
          "finishes or undoes it first.");
      return true;
    }
    HoldTableAlone(*hold_);
    if (journal) RollBackJournal(env_, dir_, db_file_);
    if (restructure) RecoverTable(env_, dir_, db_file_);
    Line("An interrupted write of the table was finished or undone first.");
    // A finished restructure put new files in place: hold those.
    hold_.reset();
    hold_ = HoldTable(env_, dir_, db_file_);
    return false;
  }

  bool Keyed() const { return s_.header.num_key_fields > 0; }

  // Alpha keys of sort orders other than binary and 1251 follow collations
  // this engine does not know: such records keep the order they were found
  // in (the chain's), and only equal keys are looked for.
  bool KeyOrderKnown() const { return pdx::KeyOrderKnown(s_.header); }

  // Which records are kept and in what order, which are set aside, and
  // which BLOB references do not resolve.
  void Plan() {
    FindDanglingBlobs();
    // A dangling BLOB is emptied before the records are put in order: a key
    // that holds one (only damage makes a BLOB a key field) sorts as written.
    for (const auto& list : dangling_) {
      for (const Dangling& d : list) {
        char* p = s_.records.data() + d.record * s_.header.record_size + offsets_[d.field];
        std::memset(p, 0, static_cast<size_t>(s_.header.fields[d.field].size));
      }
    }
    const size_t n = s_.record_count();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    if (Keyed()) {
      key_order_ =
          PrimaryKeyOrder(s_.header.fields, s_.header.num_key_fields, s_.header.sort_order);
      if (KeyOrderKnown()) {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          return key_order_.Compare(s_.record(a), s_.record(b)) < 0;
        });
      }
      // The first record of a key found (the chain's, where it reaches one)
      // stays; the others are set aside.
      std::unordered_set<std::string> seen;
      std::vector<bool> first(n, false);
      for (size_t i = 0; i < n; ++i)
        first[i] = seen.insert(key_order_.Extract(s_.record(i))).second;
      for (size_t i : order) (first[i] ? keep_ : aside_).push_back(i);
    } else {
      keep_ = order;
    }
  }

  void FindDanglingBlobs() {
    const std::vector<FieldDef>& fs = s_.header.fields;
    offsets_ = FieldOffsets(fs);
    for (size_t k = 0; k < fs.size(); ++k) {
      if (IsBlobType(fs[k].type)) blob_fields_.push_back(k);
    }
    dangling_.assign(s_.record_count(), {});
    if (blob_fields_.empty()) return;
    const std::string mb = FindTableFile(env_, dir_, WithExtension(db_file_, "MB"));
    std::string mb_fault;
    if (mb.empty()) {
      mb_fault = JoinPath(dir_, WithExtension(db_file_, "MB")) + ": BLOB file is missing";
    } else {
      try {
        old_mb_ = BlobFile::Open(env_, JoinPath(dir_, mb), false);
      } catch (const EngineError& e) {
        mb_fault = e.what();
      }
    }
    for (size_t i = 0; i < s_.record_count(); ++i) {
      for (size_t k : blob_fields_) {
        const FieldDef& f = fs[k];
        BlobDescriptor d = DecodeBlobDescriptor(f, s_.record(i) + offsets_[k]);
        if (d.length <= static_cast<uint32_t>(f.size - 10)) continue;
        std::string why = mb_fault;
        if (why.empty()) {
          try {
            old_mb_->Locate(d);
          } catch (const EngineError& e) {
            why = e.what();
          }
        }
        if (!why.empty()) dangling_[i].push_back(Dangling{i, k, why});
      }
    }
  }

  size_t DanglingCount() const {
    size_t n = 0;
    for (const auto& d : dangling_) n += d.size();
    return n;
  }

  // Damage the salvage found that the check does not report.
  bool Findings() const {
    return (Keyed() && s_.primary_index_missing) || !s_.index_faults.empty() || !s_.lost.empty() ||
           !s_.mended.empty() || !s_.unlinked.empty() || !s_.chain_fault.empty() ||
           !aside_.empty() || DanglingCount() > 0;
  }

  // "key 17, Smith" for a keyed table, "record 5 (block 2)" otherwise.
  std::string Identify(size_t i) const {
    if (!Keyed()) {
      return "record " + std::to_string(i + 1) + " (block " + std::to_string(s_.record_block[i]) +
             ")";
    }
    std::string out = "key ";
    for (int k = 0; k < s_.header.num_key_fields; ++k) {
      const FieldDef& f = s_.header.fields[k];
      out += (k ? ", " : "") + FormatValue(f, DecodeValue(f, s_.record(i) + offsets_[k]));
    }
    return out;
  }

  static std::string BlockList(const std::vector<uint16_t>& blocks) {
    std::string out;
    for (size_t i = 0; i < blocks.size() && i < 20; ++i)
      out += (i ? ", " : "") + std::to_string(blocks[i]);
    if (blocks.size() > 20) out += " and " + std::to_string(blocks.size() - 20) + " more";
    return out;
  }

  void Describe() {
    const HeaderCounters& c = s_.claimed;
    report_.found = s_.record_count();
    report_.kept = keep_.size();
    report_.set_aside = aside_.size();
    report_.blobs_emptied = DanglingCount();
    Line("Found: " + Plural(s_.record_count(), "record", "records") + " in the " +
         Plural(s_.blocks_in_file, "block", "blocks") + " of the file (the header counts " +
         Plural(c.records, "record", "records") + " in " +
         Plural(c.total_blocks, "block", "blocks") + ").");
    Line("Block chain: " + Plural(s_.chain.size(), "block", "blocks") +
         " from the header's first block" +
         (s_.chain_fault.empty() ? "." : "; " + s_.chain_fault + "."));
    if (!s_.unlinked.empty()) {
      Line("Not in the block chain, read and kept: " +
           Plural(s_.unlinked.size(), "block", "blocks") + " (" + BlockList(s_.unlinked) + ").");
    }
    std::vector<std::string> lines;
    for (const std::string& m : s_.mended) lines.push_back("Read past damage: " + m + ".");
    Lines(lines);
    lines.clear();
    size_t lost = 0, unknown = 0;
    for (const SalvagedTable::Lost& l : s_.lost) {
      std::string held = l.records < 0
                             ? "how many records it held is not known"
                             : Plural(static_cast<size_t>(l.records), "record", "records") +
                                   (l.by_index ? " (as the primary index counts)" : "") +
                                   (l.records == 1 ? " is lost" : " are lost");
      std::string blocks =
          l.last > l.block ? "blocks " + std::to_string(l.block) + " to " + std::to_string(l.last)
                           : "block " + std::to_string(l.block);
      lines.push_back("Lost: " + blocks + ": " + l.why + "; " + held + ".");
      if (l.records < 0) {
        ++unknown;
      } else {
        lost += static_cast<size_t>(l.records);
      }
    }
    Lines(lines);
    lines.clear();
    if (!s_.lost.empty()) {
      report_.lost = lost;
      Line("Lost in all: " + Plural(lost, "record", "records") +
           (unknown > 0 ? " and those of " + Plural(unknown, "block", "blocks") +
                              " whose count is not known"
                        : "") +
           ".");
    }
    for (size_t i : aside_) {
      lines.push_back("Set aside: " + Identify(i) + ": a second record with this key; it goes to " +
                      SideTableName() + ".");
    }
    Lines(lines);
    lines.clear();
    for (const auto& list : dangling_) {
      for (const Dangling& d : list) {
        lines.push_back("BLOB emptied: " + Identify(d.record) + ", field " +
                        s_.header.fields[d.field].name + ": the reference does not resolve (" +
                        d.why + ").");
      }
    }
    Lines(lines);
    for (const std::string& f : s_.index_faults) Line("Index: " + f + ".");
    if (Keyed()) {
      Line(std::string("Primary index: ") + (s_.primary_index_missing ? "missing; " : "") +
           "built again.");
    }
    for (const SecondaryIndex& si : s_.indexes) {
      Line("Index " + si.def.name + " (" + si.x_file + "): built again.");
    }
    Line("Kept: " + Plural(keep_.size(), "record", "records") +
         (Keyed() ? " in key order" : " in the order found") +
         (aside_.empty() ? "" : "; " + std::to_string(aside_.size()) + " set aside") + ".");
  }

  std::string SideTableName() const {
    return base_ + "-duplicates-" + std::to_string(number_) + "." + ExtensionOf(db_file_);
  }

  std::string Temp(const std::string& ext) const { return kTempPrefix + base_ + "." + ext; }

  // Writes the records `which` as a new table file `file` of `dir` with the
  // header `h` (counters 0), and its .MB when the table has BLOB fields;
  // returns the .PX leaves (keyed tables).
  std::vector<IndexLeaf> WriteRecords(const std::string& file, Header h,
                                      const std::vector<size_t>& which) {
    const size_t rs = h.record_size;
    std::unique_ptr<BlobFile> mb;
    if (!blob_fields_.empty())
      mb = BlobFile::Create(env_, JoinPath(dir_, WithExtension(file, "MB")));
    std::unique_ptr<DataFile> df = DataFile::Create(env_, JoinPath(dir_, file), std::move(h));
    const size_t per_block = static_cast<size_t>(df->capacity());
    const size_t batch = per_block * std::max<size_t>(1, (1u << 20) / (per_block * rs));
    const bool keyed = df->header().num_key_fields > 0;
    uint32_t top = df->header().auto_increment;
    std::vector<IndexLeaf> leaves;
    std::string buf;
    size_t n = 0;
    for (size_t w = 0; w < which.size(); ++w) {
      const size_t i = which[w];
      buf.append(s_.record(i), rs);
      char* rec = buf.data() + n * rs;
      Patch(rec, mb.get(), &top);
      if (keyed && w % per_block == 0) {
        leaves.push_back(IndexLeaf{key_order_.Extract(rec),
                                   static_cast<uint16_t>(w / per_block + 1),
                                   static_cast<uint32_t>(std::min(per_block, which.size() - w))});
      }
      if (++n == batch) {
        df->BulkLoad(buf.data(), n);
        buf.clear();
        n = 0;
      }
    }
    df->BulkLoad(buf.data(), n);
    df->mutable_header().auto_increment = top;
    if (mb) mb->Sync();
    df->Sync();
    return leaves;
  }

  // The record's BLOBs copied into the new .MB (Plan() emptied the dangling ones);
  // `top` raised to its AutoInc values.
  void Patch(char* rec, BlobFile* mb, uint32_t* top) {
    const std::vector<FieldDef>& fs = s_.header.fields;
    for (size_t k = 0; k < fs.size(); ++k) {
      const FieldDef& f = fs[k];
      char* p = rec + offsets_[k];
      if (f.type == FieldType::kAutoInc) {
        Value v = DecodeValue(f, p);
        if (!v.null && v.i > 0) *top = std::max(*top, static_cast<uint32_t>(v.i));
      }
      if (!IsBlobType(f.type)) continue;
      BlobDescriptor d = DecodeBlobDescriptor(f, p);
      if (d.length <= static_cast<uint32_t>(f.size - 10)) continue;
      EncodeBlobDescriptor(f, mb->Write(old_mb_->Read(d)), p);
    }
  }

  void WriteIndexes(const std::string& temp_db) {
    if (s_.indexes.empty()) return;
    if (!s_.header.has_extension()) {
      // Indexes of tables before level 5 are not built here: their files go
      // across as they are (such indexes are not maintained).
      for (const SecondaryIndex& si : s_.indexes) {
        for (const std::string& f : {si.x_file, si.y_file}) {
          if (!FindTableFile(env_, dir_, f).empty())
            CopyWholeFile(env_, JoinPath(dir_, f), JoinPath(dir_, Temp(ExtensionOf(f))));
        }
      }
      Line("Indexes of a table before level 5 are carried over as they are.");
      return;
    }
    std::unique_ptr<Table> t = Table::Open(dir_, temp_db, false, env_);
    for (SecondaryIndex si : s_.indexes) {
      si.x_file = Temp(ExtensionOf(si.x_file));
      std::string y = si.x_file;
      y[y.size() - 3] = y[y.size() - 3] == 'x' ? 'y' : 'Y';
      si.y_file = y;
      try {
        BuildSecondaryIndex(env_, RecordsOf(*t), si);
      } catch (const EngineError& e) {
        if (e.kind() != ErrorKind::kKeyViolation) throw;
        Line("Index " + si.def.name +
             ": not built again: it is unique, and records share a value.");
      }
    }
  }

  void Write() {
    for (const std::string& e : ListFamily(env_, dir_, kTempPrefix + base_))
      env_->Remove(JoinPath(dir_, e));
    const std::string temp_db = Temp(ExtensionOf(db_file_));
    std::vector<IndexLeaf> leaves = WriteRecords(temp_db, s_.header, keep_);
    if (Keyed())
      WritePrimaryIndex(env_, JoinPath(dir_, Temp(ExtensionOf(WithExtension(db_file_, "PX")))),
                        s_.header, leaves);
    WriteIndexes(temp_db);
    std::string plan;
    // The new family: the .DB first, so that a table whose old header does
    // not open can be opened, and the marker finished, once it is in place.
    std::vector<std::string> fresh = ListFamily(env_, dir_, kTempPrefix + base_);
    std::stable_partition(fresh.begin(), fresh.end(),
                          [&](const std::string& e) { return e == temp_db; });
    const std::vector<std::string> old = ListFamily(env_, dir_, base_);
    std::vector<std::string> targets;
    for (const std::string& e : fresh) {
      std::string target = base_ + "." + ExtensionOf(e);
      for (const std::string& o : old) {
        if (text::SameText(o, target)) target = o;  // the spelling the directory has
      }
      plan += "rename\t" + e + "\t" + target + "\n";
      targets.push_back(target);
    }
    // The damaged files keep second names, in place before the commit.
    std::string kept_plan;
    for (const std::string& o : old) {
      const std::string link = kTempPrefix + base_ + ".damaged." + ExtensionOf(o);
      env_->Remove(JoinPath(dir_, link));
      if (!env_->Link(JoinPath(dir_, o), JoinPath(dir_, link))) {
        CopyWholeFile(env_, JoinPath(dir_, o), JoinPath(dir_, link));
      }
      const std::string kept = o + ".damaged-" + std::to_string(number_);
      kept_plan += "rename\t" + link + "\t" + kept + "\n";
      report_.kept_files.push_back(kept);
    }
    if (!aside_.empty()) {
      Header side = s_.header;
      side.raw[0x04] = static_cast<char>(FileType::kTable);
      PutU16(side.raw.data() + 0x23, 0);
      side = ParseHeader(SideTableName(), side.raw, side.raw.size());
      const std::string temp_side = Temp("dup." + ExtensionOf(db_file_));
      WriteRecords(temp_side, side, aside_);
      plan += "rename\t" + temp_side + "\t" + SideTableName() + "\n";
      if (!blob_fields_.empty()) {
        plan += "rename\t" + WithExtension(temp_side, "MB") + "\t" +
                WithExtension(SideTableName(), "MB") + "\n";
      }
      report_.duplicates_table = SideTableName();
    }
    plan = kept_plan + plan;
    for (const std::string& o : old) {
      bool replaced = false;
      for (const std::string& t : targets) replaced = replaced || text::SameText(t, o);
      if (!replaced) plan += "remove\t" + o + "\n";
    }
    env_->SyncDir(dir_);
    HoldTableAlone(*hold_);  // no reader may have the old files open from here on
    CommitFamilyChange(env_, dir_, base_, plan);
    hold_.reset();
    report_.written = true;
    std::string kept;
    for (const std::string& k : report_.kept_files) kept += (kept.empty() ? "" : ", ") + k;
    Line("Damaged files kept as: " + kept + ".");
    if (!report_.duplicates_table.empty()) {
      Line("Records set aside are in " + report_.duplicates_table + ".");
    }
  }

  Env* env_;
  std::string dir_, name_;
  bool dry_run_;
  std::string db_file_, base_;
  std::unique_ptr<File> hold_;
  SalvagedTable s_;
  KeyOrder key_order_;
  std::vector<size_t> keep_, aside_;
  std::vector<int> offsets_;
  std::vector<size_t> blob_fields_;
  std::unique_ptr<BlobFile> old_mb_;
  std::vector<std::vector<Dangling>> dangling_;
  int number_ = 0;
  RepairReport report_;
};

}  // namespace

RepairReport RepairTable(const std::string& dir, const std::string& name, bool dry_run, Env* env) {
  Repairer r(env, dir, name, dry_run);
  return r.Run();
}

}  // namespace pdx
