/*
 * Judges a table's block structure from one pass over the file. ScanChain copies what the checks
 * need out of each block as it goes by in file order, then ChainFaults hands that to a ChainCheck,
 * which follows the links in memory. The chain walk must come first: it records where each block's
 * records start in chain order, and the free list and BLOB checks use that record to tell whether
 * a block belongs to the chain.
 */
#include "platform/engine/internal/chain_scan.h"

#include <algorithm>
#include <limits>

#include "platform/engine/error.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/key.h"
#include "platform/engine/internal/record_source.h"

namespace pdx {
namespace {

// Zero is a real record number, so the mark is the largest one. Sums cannot reach it: 65,535
// blocks of at most 32,768 records stay below 2^31.
constexpr uint32_t kNotInChain = std::numeric_limits<uint32_t>::max();

class ChainCheck {
 public:
  ChainCheck(RecordSource& t, const ChainScan& scan, size_t max)
      : t_(t),
        h_(t.header()),
        scan_(scan),
        max_(max),
        where_(FileText(t.data_file().path()) + ": "),
        first_record_(scan.heads.size(), kNotInChain) {}

  // BLOB references are resolved only when no fault was found, since their record numbers depend
  // on a sound chain.
  std::vector<std::string> Run() {
    if (!WalkChain()) return faults_;
    WalkFreeList();
    if (faults_.empty()) CheckStoredBlobs();
    return faults_;
  }

 private:
  void Add(const std::string& s) {
    if (faults_.size() < max_) faults_.push_back(where_ + s);
  }
  // Indexes by block number without a check, so callers test a number read from a link against
  // total_blocks first.
  bool InChain(uint16_t b) const { return first_record_[b] != kNotInChain; }
  static std::string CutShort(uint16_t b) {
    return "the file ends inside block " + std::to_string(b) + ", before the end of its records";
  }

  // Follows the chain from the header's first block; false after a fault
  // that leaves nothing more to judge (a block whose count is impossible).
  bool WalkChain() {
    uint16_t b = h_.first_block, prev = 0;
    uint32_t records = 0;
    int blocks = 0;
    while (b != 0) {
      // Must come before InChain and scan_.heads, which have entries only up to total_blocks.
      if (b > h_.total_blocks) {
        Add("block chain points at block " + std::to_string(b) + " beyond the file");
        break;
      }
      // Entering a block once at most is also what bounds the walk.
      if (InChain(b)) {
        Add("block chain loops at block " + std::to_string(b));
        break;
      }
      // With blocks 3 and 1 chained in that order, holding 5 and 4 records, block 3 gets 0 and
      // block 1 gets 5.
      first_record_[b] = records;
      ++in_chain_;
      const ChainScan::Head& head = scan_.heads[b];
      // Only the file's last block may end early (other programs write no
      // more of it than its records need), and never inside its records;
      // a head the file does not hold reads as zeros.
      const bool head_cut = h_.BlockOffset(b) + kBlockHeaderSize > scan_.file_size;
      // A head wholly past the end has next 0 and last 0, so it ends the chain and counts as one
      // record; its zero prev proves nothing and is not compared.
      if (head_cut) Add(CutShort(b));
      if (head.prev != prev && !head_cut) {
        Add("block " + std::to_string(b) + " names block " + std::to_string(head.prev) +
            " as its predecessor instead of " + std::to_string(prev));
      }
      const int count = RecordsIn(h_, head);
      if (count < 0) {
        Add("block " + std::to_string(b) + " has an impossible record count");
        return false;
      }
      if (count == 0) Add("block " + std::to_string(b) + " in the chain is empty");
      // The end of the records, not of the block: unused room after them may be missing from the
      // file.
      const uint64_t end = h_.BlockOffset(b) + kBlockHeaderSize +
                           static_cast<uint64_t>(count) * static_cast<uint64_t>(h_.record_size);
      if (end > scan_.file_size && !head_cut) Add(CutShort(b));
      records += static_cast<uint32_t>(count);
      ++blocks;
      prev = b;
      b = head.next;
    }
    // An empty chain leaves prev at 0, which matches a last_block of 0.
    if (prev != h_.last_block) {
      Add("header names block " + std::to_string(h_.last_block) +
          " as the last block, the chain ends at " + std::to_string(prev));
    }
    if (blocks != h_.used_blocks) {
      Add("header counts " + std::to_string(h_.used_blocks) + " blocks in use, the chain has " +
          std::to_string(blocks));
    }
    if (records != h_.num_records) {
      Add("wrong record count: header says " + std::to_string(h_.num_records) + ", blocks hold " +
          std::to_string(records));
    }
    return true;
  }

  void WalkFreeList() {
    std::vector<bool> free(scan_.heads.size(), false);
    size_t free_blocks = 0;
    for (uint16_t b = h_.first_free_block; b != 0; b = scan_.heads[b].next) {
      // The range test guards the two lookups after it, and free[b] catches a list that loops.
      if (b > h_.total_blocks || InChain(b) || free[b]) {
        Add("free block list is broken at block " + std::to_string(b));
        return;
      }
      free[b] = true;
      ++free_blocks;
    }
    // Chain and free blocks are distinct and within range here, so the subtraction cannot wrap: 10
    // blocks with 7 chained and 2 free leave 1.
    if (in_chain_ + free_blocks != h_.total_blocks) {
      Add(std::to_string(h_.total_blocks - in_chain_ - free_blocks) +
          " blocks are neither in the chain nor free");
    }
  }

  // Every stored BLOB a record of the chain points at must be where its
  // reference says; the BLOBs themselves are not read.
  void CheckStoredBlobs() {
    std::vector<ChainScan::StoredBlob> refs;
    // The scan also collects from blocks outside the chain; dropping those keeps kNotInChain out
    // of the record numbers below.
    for (const ChainScan::StoredBlob& r : scan_.stored_blobs) {
      if (InChain(r.block) && r.slot < RecordsIn(h_, scan_.heads[r.block])) refs.push_back(r);
    }
    auto number = [&](const ChainScan::StoredBlob& r) {
      return static_cast<uint64_t>(first_record_[r.block]) + static_cast<uint64_t>(r.slot);
    };
    // From file order to chain order, so that the reference reported is the one in the earliest
    // record.
    std::sort(refs.begin(), refs.end(), [&](const auto& a, const auto& b) {
      return number(a) != number(b) ? number(a) < number(b) : a.field < b.field;
    });
    const std::vector<int> offsets = FieldOffsets(h_.fields);
    for (const ChainScan::StoredBlob& r : refs) {
      const FieldDef& f = h_.fields[static_cast<size_t>(r.field)];
      try {
        // An EngineError from fetching the record is caught here as well as one from the BLOB
        // check.
        t_.CheckBlob(f, RecordAt(r.block, r.slot) + offsets[static_cast<size_t>(r.field)]);
      } catch (const EngineError& e) {
        Add("record " + std::to_string(number(r) + 1) + ", field " + f.name +
            ": dangling BLOB reference (" + e.what() + ")");
        return;
      }
    }
  }

  // The bytes of the record at `slot` of block `b`.
  const char* RecordAt(uint16_t b, int slot) {
    DataFile& df = t_.data_file();
    // The block now comes through the cache, so its own count is tested rather than the scan's.
    if (slot < 0 || slot >= df.RecordCount(b)) {
      FailFile(ErrorKind::kInvalid, df.path(), "no record at this position");
    }
    // Points into the block cache: loading another block may evict it.
    return df.Record(b, slot);
  }

  RecordSource& t_;
  const Header& h_;
  const ChainScan& scan_;
  size_t max_;
  std::string where_;
  // By block number: the number (from 0) of the block's first record in
  // chain order, for a block of the chain.
  std::vector<uint32_t> first_record_;
  size_t in_chain_ = 0;
  std::vector<std::string> faults_;
};

}  // namespace

// The offset of the last record is (count - 1) * record size. With records of 100 bytes, 200 gives
// 3, 0 gives 1 and -100 gives 0, while 250 and -200 give -1.
int RecordsIn(const Header& h, const ChainScan::Head& head) {
  const int rs = h.record_size;
  if (head.last % rs != 0 || head.last < -rs || head.last / rs + 1 > h.capacity()) return -1;
  return head.last / rs + 1;
}

ChainScan ScanChain(DataFile& db, const KeyOrder* key_order, bool blobs) {
  const Header& h = db.header();
  ChainScan scan;
  scan.file_size = db.file().Size();
  scan.heads.resize(static_cast<size_t>(h.total_blocks) + 1);
  if (key_order != nullptr) scan.first_keys.resize(scan.heads.size());
  // The BLOB fields and where they lie in a record.
  std::vector<std::pair<int, int>> blob_fields;  // field, offset
  if (blobs) {
    const std::vector<int> offsets = FieldOffsets(h.fields);
    for (size_t k = 0; k < h.fields.size(); ++k) {
      if (IsBlobType(h.fields[k].type)) blob_fields.emplace_back(static_cast<int>(k), offsets[k]);
    }
  }
  db.ScanBlocks([&](uint16_t b, const char* image) {
    ChainScan::Head& head = scan.heads[b];
    head.next = GetU16(image);
    head.prev = GetU16(image + 2);
    // The sign matters: an empty block of 167-byte records stores 0xFF59, which is -167.
    head.last = static_cast<int16_t>(GetU16(image + 4));
    // No record, so the first key stays an empty string.
    if (head.last < 0) return;
    // The first record directly follows the block header, so its key is taken before the count is
    // judged.
    if (key_order != nullptr) scan.first_keys[b] = key_order->Extract(image + kBlockHeaderSize);
    const int count = RecordsIn(h, head);
    // An impossible count is -1, so such a block yields no references.
    for (int slot = 0; slot < count && !blob_fields.empty(); ++slot) {
      const char* rec = image + kBlockHeaderSize + static_cast<size_t>(slot) * h.record_size;
      for (const auto& [field, offset] : blob_fields) {
        const FieldDef& f = h.fields[static_cast<size_t>(field)];
        // A field of size 20 has a 10-byte leader: length 10 stays in the record, length 11 is
        // stored outside it. A NULL, of length 0, never passes.
        if (DecodeBlobDescriptor(f, rec + offset).length > static_cast<uint32_t>(f.size - 10)) {
          scan.stored_blobs.push_back(ChainScan::StoredBlob{b, slot, field});
        }
      }
    }
  });
  return scan;
}

// The header's total_blocks must not have grown since the scan, because the scan's heads are
// indexed up to it.
std::vector<std::string> ChainFaults(RecordSource& table, const ChainScan& scan,
                                     size_t max_faults) {
  return ChainCheck(table, scan, max_faults).Run();
}

}  // namespace pdx
