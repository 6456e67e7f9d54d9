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
#include "platform/engine/internal/primary_index.h"
#include "platform/engine/internal/restructure.h"
#include "platform/engine/table.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

std::string UpperExt(const std::string& file) {
  size_t dot = file.rfind('.');
  return dot == std::string::npos ? "" : text::UpperCaseAscii(file.substr(dot + 1));
}

// A block's 6-byte head:
//   0 u16 next   2 u16 previous   4 s16 offset of the last record
struct Head {
  uint16_t next = 0, prev = 0;
  int count = -1;  // -1: impossible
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
    limit_ = std::max<uint32_t>(s_.blocks_in_file, s_.claimed.total_blocks);
    heads_.resize(s_.blocks_in_file + 1);
    for (uint32_t b = 1; b <= s_.blocks_in_file; ++b)
      heads_[b] = ReadHead(static_cast<uint16_t>(b));
    WalkChain();
    PlaceUnlinked();
    NoteBlocksPastTheEnd();
    CollectRecords();
  }

 private:
  Head ReadHead(uint16_t b) {
    char raw[kBlockHeaderSize] = {};
    file_->Read(s_.header.BlockOffset(b), sizeof raw, raw);
    Head head{GetU16(raw), GetU16(raw + 2), -1};
    const int rs = s_.header.record_size;
    const int last = static_cast<int16_t>(GetU16(raw + 4));
    if (last % rs == 0 && last >= -rs && last / rs + 1 <= s_.header.capacity() &&
        head.next <= limit_ && head.prev <= limit_) {
      head.count = last / rs + 1;
    }
    return head;
  }

  int64_t PxCount(uint16_t b) const {
    auto it = s_.px_counts.find(b);
    return it == s_.px_counts.end() ? -1 : it->second;
  }

  void Unreadable(uint16_t b) {
    if (!unreadable_.insert(b).second) return;
    s_.lost.push_back({b, "its head is impossible (record count or links)", PxCount(b)});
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
      if (heads_[b].count < 0) {
        Unreadable(b);
        s_.chain_fault =
            "the block chain leads to block " + std::to_string(b) + ", which is unreadable";
        return;
      }
      s_.chain.push_back(b);
      b = heads_[b].next;
    }
  }

  // The sound blocks with records outside the chain, in runs held together
  // by their links, each placed after the block its first one follows.
  void PlaceUnlinked() {
    std::set<uint16_t> in_chain(s_.chain.begin(), s_.chain.end());
    std::set<uint16_t> rest;
    for (uint32_t b = 1; b <= s_.blocks_in_file; ++b) {
      if (heads_[b].count < 0) {
        Unreadable(static_cast<uint16_t>(b));
      } else if (heads_[b].count > 0 && !in_chain.count(static_cast<uint16_t>(b))) {
        rest.insert(static_cast<uint16_t>(b));
      }
    }
    if (rest.empty()) return;
    // The block that follows b in a run: b's next, when that one names b back.
    auto succ = [&](uint16_t b) -> uint16_t {
      uint16_t n = heads_[b].next;
      return n != 0 && rest.count(n) && heads_[n].prev == b ? n : 0;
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
    std::list<uint16_t> order(s_.chain.begin(), s_.chain.end());
    std::unordered_map<uint16_t, std::list<uint16_t>::iterator> at;
    for (auto it = order.begin(); it != order.end(); ++it) at[*it] = it;
    std::vector<bool> placed(runs.size(), false);
    for (bool progress = true; progress;) {
      progress = false;
      for (size_t r = 0; r < runs.size(); ++r) {
        if (placed[r]) continue;
        auto p = at.find(heads_[runs[r].front()].prev);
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
                       records, static_cast<uint16_t>(last)});
  }

  void CollectRecords() {
    if (order_.empty()) order_ = s_.chain;
    const size_t rs = s_.header.record_size;
    for (uint16_t b : order_) {
      const uint64_t first = s_.header.BlockOffset(b) + kBlockHeaderSize;
      int count = heads_[b].count;
      const uint64_t room = size_ > first ? (size_ - first) / rs : 0;
      if (static_cast<uint64_t>(count) > room) {
        s_.lost.push_back({b, "the file ends inside it", count - static_cast<int64_t>(room)});
        count = static_cast<int>(room);
      }
      if (count <= 0) continue;
      const size_t at = s_.records.size();
      s_.records.resize(at + count * rs);
      file_->Read(first, count * rs, s_.records.data() + at);
      s_.record_block.insert(s_.record_block.end(), static_cast<size_t>(count), b);
    }
  }

  Env* env_;
  SalvagedTable& s_;
  std::unique_ptr<File> file_;
  uint64_t size_ = 0;
  uint32_t limit_ = 0;
  std::vector<Head> heads_;  // by block number
  std::set<uint16_t> unreadable_;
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
