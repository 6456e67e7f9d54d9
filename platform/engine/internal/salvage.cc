#include "platform/engine/internal/salvage.h"

#include <algorithm>
#include <cstdlib>
#include <list>
#include <set>
#include <unordered_map>

#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/key.h"
#include "platform/engine/internal/primary_index.h"
#include "platform/engine/internal/restructure.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

std::string UpperExt(const std::string& file) {
  size_t dot = file.rfind('.');
  return dot == std::string::npos ? "" : text::UpperCaseAscii(file.substr(dot + 1));
}

std::string BlockName(uint16_t b) {
  return "block " + std::to_string(b);
}

// A block as its bytes read.  Its 6-byte head:
//   0 u16 next   2 u16 previous   4 s16 offset of the last record
struct Block {
  uint16_t next = 0, prev = 0;
  int head_count = -1;          // the head's record count; -1: impossible
  int count = 0;                // its records are in slots 0..count-1
  int room = 0;                 // whole record slots the file holds of it
  std::vector<int> unreadable;  // slots below count whose record does not read
  bool blank = false;           // every byte zero: never written
  // Records kept from it.
  int kept() const {
    return std::max(0, std::min(count, room) - static_cast<int>(unreadable.size()));
  }
};

class Walker {
 public:
  Walker(Env* env, SalvagedTable* s) : env_(env), s_(*s) {}

  void Run() {
    const std::string path = JoinPath(s_.dir, s_.db_file);
    file_ = env_->Open(path, OpenMode::kRead);
    const Header& h = s_.header;
    size_ = file_->Size();
    const uint64_t bs = static_cast<uint64_t>(h.block_size());
    if (size_ > h.header_size) {
      s_.blocks_in_file =
          static_cast<uint32_t>(std::min<uint64_t>((size_ - h.header_size + bs - 1) / bs, 0xFFFF));
    }
    offsets_ = FieldOffsets(h.fields);
    keyed_ = h.num_key_fields > 0 && KeyOrderKnown(h);
    if (keyed_) key_order_ = PrimaryKeyOrder(h.fields, h.num_key_fields, h.sort_order);
    blocks_.resize(s_.blocks_in_file + 1);
    for (uint32_t b = 1; b <= s_.blocks_in_file; ++b) Judge(static_cast<uint16_t>(b));
    for (uint32_t b = 1; b <= s_.blocks_in_file; ++b) {
      if (HasRecords(static_cast<uint16_t>(b)))
        followers_[blocks_[b].prev].push_back(static_cast<uint16_t>(b));
    }
    WalkChain();
    PlaceUnlinked();
    NoteBlocksPastTheEnd();
    CollectRecords();
  }

 private:
  int RecordSize() const { return s_.header.record_size; }

  // Reads block b whole into buf_ (zeros past the end of the file); returns
  // how many of its bytes the file holds.
  size_t ReadBlock(uint16_t b) {
    const uint64_t at = s_.header.BlockOffset(b);
    buf_.assign(static_cast<size_t>(s_.header.block_size()), '\0');
    const size_t avail =
        size_ > at ? static_cast<size_t>(std::min<uint64_t>(buf_.size(), size_ - at)) : 0;
    return file_->Read(at, avail, buf_.data());
  }
  const char* Slot(int i) const {
    return buf_.data() + kBlockHeaderSize + static_cast<size_t>(i) * RecordSize();
  }

  // "field NAME: why" for the first field of the record that does not read
  // (codec.h, ValueFault); "" when every field reads.
  std::string RecordFault(const char* rec) const {
    const Header& h = s_.header;
    for (size_t k = 0; k < h.fields.size(); ++k) {
      std::string why = ValueFault(h.fields[k], rec + offsets_[k]);
      if (!why.empty()) return "field " + h.fields[k].name + ": " + why;
    }
    return "";
  }

  int64_t PxCount(uint16_t b) const {
    auto it = s_.px_counts.find(b);
    return it == s_.px_counts.end() ? -1 : static_cast<int64_t>(it->second);
  }

  void Judge(uint16_t b) {
    const Header& h = s_.header;
    const int rs = RecordSize();
    const size_t avail = ReadBlock(b);
    Block& k = blocks_[b];
    k.next = GetU16(buf_.data());
    k.prev = GetU16(buf_.data() + 2);
    k.blank = IsNullField(buf_.data(), static_cast<int>(buf_.size()));
    k.room = avail > kBlockHeaderSize ? static_cast<int>((avail - kBlockHeaderSize) / rs) : 0;
    const int last = static_cast<int16_t>(GetU16(buf_.data() + 4));
    if (last % rs == 0 && last >= -rs && last / rs + 1 <= h.capacity()) {
      k.head_count = last / rs + 1;
    }
    if (k.head_count >= 0) {
      k.count = k.head_count;
      JudgeRecords(b, &k);
    } else {
      CountFromBytes(b, &k);
    }
  }

  bool HoldsControlCharacters(const char* rec) const {
    const Header& h = s_.header;
    for (size_t k = 0; k < h.fields.size(); ++k) {
      if (pdx::HoldsControlCharacters(h.fields[k], rec + offsets_[k])) return true;
    }
    return false;
  }

  // The records under a possible count.  Those that do not read are lost.
  // When they are found and more than half the block's records do not read
  // or hold control characters, the block is garbage: its records with
  // control characters are lost too.  And a record that reads alone between
  // two lost ones is lost with them: garbage comes in runs, and now and then
  // a record of random bytes reads.
  void JudgeRecords(uint16_t b, Block* k) {
    const int n = std::min(k->count, k->room);
    enum Kind { kReads, kOdd, kGarbage };
    std::vector<Kind> kind(static_cast<size_t>(n), kReads);
    std::string first_fault;
    int faults = 0, odd = 0;
    for (int i = 0; i < n; ++i) {
      std::string why = RecordFault(Slot(i));
      if (!why.empty()) {
        if (faults++ == 0) first_fault = "record " + std::to_string(i + 1) + ", " + why;
        kind[i] = kGarbage;
      } else if (HoldsControlCharacters(Slot(i))) {
        ++odd;
        kind[i] = kOdd;
      }
    }
    const bool garbage_block = faults > 0 && 2 * (faults + odd) > n;
    std::vector<bool> lost(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) lost[i] = kind[i] == kGarbage || (garbage_block && kind[i] == kOdd);
    for (int i = 1; i + 1 < n; ++i) {
      if (!lost[i] && lost[i - 1] && lost[i + 1]) lost[i] = true;
    }
    for (int i = 0; i < n; ++i) {
      if (lost[i]) k->unreadable.push_back(i);
    }
    if (k->count > k->room) {
      s_.lost.push_back({b, "the file ends inside it", k->count - k->room});
    }
    if (faults > 0) {
      const size_t more = k->unreadable.size() - static_cast<size_t>(faults);
      s_.lost.push_back(
          {b,
           std::to_string(faults) + " of its " + std::to_string(k->count) +
               " records do not read (" + first_fault + ")" +
               (more == 0 ? ""
                          : "; " + std::to_string(more) + (more == 1 ? " more is" : " more are") +
                                " taken for garbage with them (control characters in the "
                                "text, or alone amid records that do not read)"),
           static_cast<int64_t>(k->unreadable.size())});
    }
  }

  // An impossible count replaced by the records the bytes hold: from the
  // first slot on, each that reads, is not empty and (keyed) rises in key
  // order, without those with control characters at the end of the run
  // (none when most of it holds them); no more than the .PX counts for the
  // block.
  void CountFromBytes(uint16_t b, Block* k) {
    const int slots = std::min(s_.header.capacity(), k->room);
    const char* prev = nullptr;
    int n = 0;
    int odd = 0, odd_tail = 0;  // records with control characters; those at the run's end
    while (n < slots) {
      const char* rec = Slot(n);
      if (IsNullField(rec, RecordSize()) || !RecordFault(rec).empty()) break;
      if (prev != nullptr && keyed_ && key_order_.Compare(prev, rec) >= 0) break;
      odd_tail = HoldsControlCharacters(rec) ? odd_tail + 1 : 0;
      odd += odd_tail > 0;
      prev = rec;
      ++n;
    }
    // A run most of whose records hold control characters is garbage; else
    // where its records end and garbage begins is not known.
    n = 2 * odd > n ? 0 : n - odd_tail;
    const int64_t px = PxCount(b);
    if (px >= 0 && n > px) n = static_cast<int>(px);
    k->count = n;
    const std::string why = "its record count is impossible";
    if (n == 0) {
      if (!k->blank) s_.lost.push_back({b, why + " and no record in it reads", px, 0, true});
      return;
    }
    s_.mended.push_back(BlockName(b) + ": " + why + "; the " +
                        (n == 1 ? "record" : std::to_string(n) + " records") +
                        " its bytes hold are read");
    if (px > n) {
      s_.lost.push_back(
          {b, why + " and the records after its first " + std::to_string(n) + " do not read",
           px - n, 0, true});
    }
  }

  bool HasRecords(uint16_t b) const { return !blocks_[b].blank && blocks_[b].kept() > 0; }

  // The one block with records that names b as its predecessor; 0 when
  // none or several do.
  uint16_t NamedFollower(uint16_t b) const {
    auto it = followers_.find(b);
    return it != followers_.end() && it->second.size() == 1 ? it->second.front() : 0;
  }

  // The block after b in the chain (see salvage.h).
  uint16_t Successor(uint16_t b) {
    const Block& k = blocks_[b];
    const uint16_t n = k.next;
    if (n == 0) return 0;
    if (n <= s_.blocks_in_file && blocks_[n].prev == b) return n;
    const uint16_t f = NamedFollower(b);
    if (f != 0 && f != n) {
      s_.mended.push_back(
          BlockName(b) + " names block " + std::to_string(n) + " as the next, " +
          (n > s_.blocks_in_file ? "which the file does not have" : "which does not name it back") +
          "; " + BlockName(f) + ", which names it as its predecessor, follows it");
      return f;
    }
    if (k.head_count < 0 && n <= s_.blocks_in_file) {
      s_.chain_fault = "the block chain stops at block " + std::to_string(b) +
                       ", whose record count is impossible";
      return 0;
    }
    return n;
  }

  void WalkChain() {
    uint16_t b = s_.claimed.first_block;
    std::set<uint16_t> seen;
    while (b != 0) {
      if (b > s_.blocks_in_file) {
        s_.chain_fault =
            "the block chain leads to block " + std::to_string(b) + ", past the end of the file";
        return;
      }
      if (!seen.insert(b).second) {
        s_.chain_fault = "the block chain loops at block " + std::to_string(b);
        return;
      }
      s_.chain.push_back(b);
      b = Successor(b);
    }
  }

  // The blocks with records outside the chain, in runs held together by
  // their links, each placed after the block its first one follows.
  void PlaceUnlinked() {
    std::set<uint16_t> in_chain(s_.chain.begin(), s_.chain.end());
    std::set<uint16_t> rest;
    for (uint32_t b = 1; b <= s_.blocks_in_file; ++b) {
      if (HasRecords(static_cast<uint16_t>(b)) && !in_chain.count(static_cast<uint16_t>(b))) {
        rest.insert(static_cast<uint16_t>(b));
      }
    }
    if (rest.empty()) return;
    // The block that follows b in a run: b's next, when that one names b back.
    auto succ = [&](uint16_t b) -> uint16_t {
      uint16_t n = blocks_[b].next;
      return n != 0 && rest.count(n) && blocks_[n].prev == b ? n : 0;
    };
    std::set<uint16_t> has_pred;
    for (uint16_t b : rest) {
      if (uint16_t n = succ(b)) has_pred.insert(n);
    }
    std::vector<std::vector<uint16_t>> runs;
    std::set<uint16_t> used;
    auto take = [&](uint16_t b) {
      std::vector<uint16_t> run;
      for (; b != 0 && used.insert(b).second; b = succ(b)) run.push_back(b);
      if (!run.empty()) runs.push_back(std::move(run));
    };
    for (uint16_t b : rest) {
      if (!has_pred.count(b)) take(b);
    }
    for (uint16_t b : rest) take(b);  // runs that close on themselves
    // The block whose next link names b, where only one block's does.
    std::map<uint16_t, std::vector<uint16_t>> named_next;
    for (uint32_t b = 1; b <= s_.blocks_in_file; ++b) {
      if (HasRecords(static_cast<uint16_t>(b)))
        named_next[blocks_[b].next].push_back(static_cast<uint16_t>(b));
    }
    auto before = [&](uint16_t b) -> uint16_t {
      auto it = named_next.find(b);
      return it != named_next.end() && it->second.size() == 1 ? it->second.front() : 0;
    };
    std::list<uint16_t> order(s_.chain.begin(), s_.chain.end());
    std::unordered_map<uint16_t, std::list<uint16_t>::iterator> at;
    for (auto it = order.begin(); it != order.end(); ++it) at[*it] = it;
    std::vector<bool> placed(runs.size(), false);
    for (bool progress = true; progress;) {
      progress = false;
      for (size_t r = 0; r < runs.size(); ++r) {
        if (placed[r]) continue;
        const uint16_t first = runs[r].front();
        auto p = at.find(blocks_[first].prev);
        if (p == at.end() && (p = at.find(before(first))) != at.end()) {
          s_.mended.push_back(BlockName(first) + " names block " +
                              std::to_string(blocks_[first].prev) +
                              " as its predecessor, which is not placed; it follows " +
                              BlockName(p->first) + ", which names it as the next");
        }
        if (p == at.end()) continue;
        auto pos = std::next(p->second);
        for (uint16_t b : runs[r]) at[b] = order.insert(pos, b);
        placed[r] = progress = true;
      }
    }
    for (size_t r = 0; r < runs.size(); ++r) {
      if (!placed[r]) order.insert(order.end(), runs[r].begin(), runs[r].end());
    }
    for (uint16_t b : rest) s_.unlinked.push_back(b);
    order_.assign(order.begin(), order.end());
  }

  // The blocks the header counts that the file does not reach, as one run.
  void NoteBlocksPastTheEnd() {
    const uint32_t first = s_.blocks_in_file + 1, last = s_.claimed.total_blocks;
    if (first > last) return;
    // What the .PX counts in them (a block it does not list held nothing).
    int64_t records = s_.px_counts.empty() ? -1 : 0;
    for (const auto& [b, n] : s_.px_counts) records += b >= first && b <= last ? n : 0;
    s_.lost.push_back({static_cast<uint16_t>(first),
                       last > first ? "the file ends before them" : "the file ends before it",
                       records, static_cast<uint16_t>(last), true});
  }

  void CollectRecords() {
    if (order_.empty()) order_ = s_.chain;
    const size_t rs = static_cast<size_t>(RecordSize());
    for (uint16_t b : order_) {
      const Block& k = blocks_[b];
      if (k.kept() == 0) continue;
      ReadBlock(b);
      size_t skip = 0;  // into k.unreadable, which is in slot order
      for (int i = 0; i < std::min(k.count, k.room); ++i) {
        if (skip < k.unreadable.size() && k.unreadable[skip] == i) {
          ++skip;
          continue;
        }
        s_.records.append(Slot(i), rs);
        s_.record_block.push_back(b);
      }
    }
  }

  Env* env_;
  SalvagedTable& s_;
  std::unique_ptr<File> file_;
  uint64_t size_ = 0;
  std::vector<int> offsets_;
  bool keyed_ = false;  // keyed, in an order this engine knows
  KeyOrder key_order_;
  std::string buf_;                                      // the block being read
  std::vector<Block> blocks_;                            // by block number
  std::map<uint16_t, std::vector<uint16_t>> followers_;  // by the predecessor they name
  std::vector<uint16_t> order_;
};

// The block counts the .PX gives for the data blocks, when it reads.
void ReadPrimaryIndexCounts(Env* env, SalvagedTable* s) {
  const std::string px = FindTableFile(env, s->dir, WithExtension(s->db_file, "PX"));
  if (px.empty()) {
    s->primary_index_missing = true;
    return;
  }
  try {
    for (const IndexLeaf& l : ReadPrimaryIndexLeaves(env, JoinPath(s->dir, px), s->header)) {
      s->px_counts[l.block] = l.records;
    }
  } catch (const EngineError&) {
    s->px_counts.clear();  // a damaged .PX says nothing; it is built again anyway
  }
}

// The plain index over one field that a .Xnn/.Ynn name stands for
// (nn = the field's number in hexadecimal); false when the name says none.
bool IndexFromName(const std::string& file, const Header& table, SecondaryIndex* si) {
  const std::string ext = UpperExt(file);
  if (ext.size() != 3 || ext[1] == 'G') return false;
  char* end = nullptr;
  long n = std::strtol(ext.c_str() + 1, &end, 16);
  if (*end != '\0' || n < 1 || n > static_cast<long>(table.fields.size())) return false;
  si->positions = {static_cast<int>(n - 1)};
  si->def.name = table.fields[n - 1].name;
  si->def.fields = {si->def.name};
  si->composite = false;
  return true;
}

// The secondary indexes of the family: each .X read for its definition,
// each .Y without a readable .X read from its name where it can be.
void ReadIndexDefinitions(Env* env, SalvagedTable* s, const std::vector<std::string>& family) {
  const Header& table = s->header;
  auto find = [&](const std::string& name) {
    for (const std::string& f : family) {
      if (text::SameText(f, name)) return f;
    }
    return std::string();
  };
  std::set<std::string> done;  // upper-case extensions after the X or Y
  for (const std::string& f : family) {
    const std::string ext = UpperExt(f);
    if (ext.size() != 3 || ext[0] != 'X') continue;
    std::string y =
        find(BaseOf(f) + "." + (f[f.size() - 3] == 'x' ? "y" : "Y") + f.substr(f.size() - 2));
    SecondaryIndex si;
    try {
      HeaderCounters unused;
      Header xh = ReadHeaderStructure(env, JoinPath(s->dir, f), &unused);
      si = ReadSecondaryIndexDef(env, s->dir, f, xh, table);
      // Read again in full: a file cut short or with wrong counters is damage.
      try {
        DataFile::Open(env, JoinPath(s->dir, f), false);
        if (y.empty()) {
          s->index_faults.push_back(f +
                                    ": its index tree (.Y) is missing; the index is built again");
        }
      } catch (const EngineError& e) {
        s->index_faults.push_back(std::string(e.what()) + "; the index is built again");
      }
    } catch (const EngineError& e) {
      if (!IndexFromName(f, table, &si)) {
        s->index_faults.push_back(
            std::string(e.what()) +
            "; the index's definition is lost with it, so it is not built again");
        continue;
      }
      s->index_faults.push_back(std::string(e.what()) +
                                "; the index over the field its name gives is built again");
    }
    si.x_file = f;
    si.y_file = y;
    s->indexes.push_back(si);
    done.insert(ext.substr(1));
  }
  for (const std::string& f : family) {
    const std::string ext = UpperExt(f);
    if (ext.size() != 3 || ext[0] != 'Y' || done.count(ext.substr(1))) continue;
    SecondaryIndex si;
    std::string x = BaseOf(f) + "." + (f[f.size() - 3] == 'y' ? "x" : "X") + f.substr(f.size() - 2);
    if (!IndexFromName(f, table, &si)) {
      s->index_faults.push_back(JoinPath(s->dir, f) + ": its index rows (" + x +
                                ") are missing and the index's definition with them, so it is "
                                "not built again");
      continue;
    }
    s->index_faults.push_back(
        JoinPath(s->dir, f) + ": its index rows (" + x +
        ") are missing; the index over the field its name gives is built again");
    si.x_file = x;
    si.y_file = f;
    s->indexes.push_back(si);
  }
}

}  // namespace

bool KeyOrderKnown(const Header& h) {
  for (int k = 0; k < h.num_key_fields; ++k) {
    if (h.fields[k].type == FieldType::kAlpha && h.sort_order != 0 &&
        h.sort_order != kSortOrderCyrillic) {
      return false;
    }
  }
  return true;
}

Header ParseHeaderStructure(const std::string& file, const std::string& bytes, uint64_t file_size,
                            HeaderCounters* c) {
  if (bytes.size() < kCommonHeaderSize) Corrupt(file, "file too short for a Paradox header");
  const char* p = bytes.data();
  c->records = GetU32(p + 0x06);
  c->used_blocks = GetU16(p + 0x0A);
  c->total_blocks = GetU16(p + 0x0C);
  c->first_block = GetU16(p + 0x0E);
  c->last_block = GetU16(p + 0x10);
  c->first_free = GetU16(p + 0x4D);
  std::string b = bytes;
  char* q = b.data();
  PutU32(q + 0x06, 0);
  for (int off : {0x0A, 0x0C, 0x0E, 0x10, 0x3A, 0x4D}) PutU16(q + off, 0);
  return ParseHeader(file, b, file_size);
}

Header ReadHeaderStructure(Env* env, const std::string& path, HeaderCounters* counters) {
  std::unique_ptr<File> f = env->Open(path, OpenMode::kRead);
  const uint64_t size = f->Size();
  std::string bytes = ReadHeaderBytes(*f, path, size);
  Header h = ParseHeaderStructure(path, bytes, size, counters);
  h.raw.resize(h.header_size);
  return h;
}

SalvagedTable SalvageTable(Env* env, const std::string& dir, const std::string& name) {
  SalvagedTable s;
  s.dir = dir;
  s.db_file = FindTableFile(env, dir, TableFileName(name));
  if (s.db_file.empty())
    FailFile(ErrorKind::kNotFound, JoinPath(dir, TableFileName(name)), "table does not exist");
  const std::string path = JoinPath(dir, s.db_file);
  s.header = ReadHeaderStructure(env, path, &s.claimed);
  if (s.header.file_type != static_cast<uint8_t>(FileType::kTable) &&
      s.header.file_type != static_cast<uint8_t>(FileType::kKeyedTable)) {
    Corrupt(path, "not a table (file type " + std::to_string(s.header.file_type) + ")");
  }
  if (s.header.num_key_fields > 0) ReadPrimaryIndexCounts(env, &s);
  Walker(env, &s).Run();
  ReadIndexDefinitions(env, &s, ListFamily(env, dir, BaseOf(s.db_file)));
  return s;
}

}  // namespace pdx
