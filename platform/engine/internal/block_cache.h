// The blocks of one file held in memory, by block number, in least-recently-
// used order, with the set of those changed since they were last written.
// The cache holds buffers and their order only: what to read ahead, when to
// evict and how to write dirty blocks is the file's business (DataFile).
//
// Entries are found by block number through a vector of slots and kept on an
// intrusive list (block numbers; 0 ends it), so that a lookup costs no
// hashing and no allocation; evicted entries keep their buffers for reuse.
// Every cache adds its bytes to one process-wide count, which lets a file read
// at random grow past its own limit while all caches together stay within a
// budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pdx {

class BlockCache {
 public:
  explicit BlockCache(size_t block_size) : block_size_(block_size) {}
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // Bytes held by the block caches of all open files.
  static size_t SharedBytes();

  size_t block_size() const { return block_size_; }
  size_t count() const { return count_; }
  size_t bytes() const { return count_ * block_size_; }

  // The buffer (block_size() bytes) of block `n`, or null when not held.
  // The order is left as it is; Touch makes `n` the most recently used.
  char* Find(uint16_t n) const {
    return n < slots_.size() && slots_[n] ? slots_[n]->data.get() : nullptr;
  }
  void Touch(uint16_t n);
  // A new entry for `n` (which must not be held), most recently used; its
  // bytes are whatever the reused buffer held.
  char* Insert(uint16_t n);
  // Drops the entry of `n` (which must be held), dirty or not.
  void Erase(uint16_t n);
  // The least and the most recently used block (0 when empty).
  uint16_t oldest() const { return lru_; }
  uint16_t newest() const { return mru_; }

  // Changed blocks.  MarkDirty lists a held block once; TakeDirty hands the
  // list over and marks them clean (a caller whose write fails marks the
  // blocks not written dirty again).
  void MarkDirty(uint16_t n);
  bool IsDirty(uint16_t n) const { return slots_[n]->dirty; }
  bool HasDirty() const { return !dirty_.empty(); }
  // The dirty blocks, each once, in the order they were first changed.
  const std::vector<uint16_t>& dirty() const { return dirty_; }
  std::vector<uint16_t> TakeDirty();

  // Marks `n` (held) about to change.  Its first change since it was last
  // written keeps a copy of its bytes, as the file holds them (for up to
  // kMaxBases blocks at a time), so that only the bytes that changed need
  // be logged and written.
  void MarkChanging(uint16_t n);
  // The bytes the file holds of dirty block `n`; null when no copy was kept
  // (the whole block then counts as changed).
  const char* Base(uint16_t n) const {
    return n < slots_.size() && slots_[n] && slots_[n]->base ? slots_[n]->base.get() : nullptr;
  }
  // Lets go of `n`'s copy: the block was written, or its write failed and
  // what the file holds is no longer known.
  void DropBase(uint16_t n);
  static constexpr size_t kMaxBases = 64;

 private:
  struct Entry {
    std::unique_ptr<char[]> data;
    std::unique_ptr<char[]> base;  // see MarkChanging
    bool dirty = false;
    uint16_t newer = 0;  // towards the most recently used
    uint16_t older = 0;  // towards the least recently used
  };
  void Unlink(Entry& e);
  void PushFront(uint16_t n, Entry& e);

  const size_t block_size_;
  std::vector<std::unique_ptr<Entry>> slots_;  // by block number
  size_t count_ = 0;                           // entries in slots_
  std::vector<std::unique_ptr<Entry>> spare_;  // evicted, their buffers reusable
  size_t bases_ = 0;                           // entries with a base
  std::vector<std::unique_ptr<char[]>> spare_bases_;
  uint16_t mru_ = 0, lru_ = 0;  // ends of the use list
  // The blocks whose entries are dirty, each once: a flush after one change
  // writes without walking the whole cache.
  std::vector<uint16_t> dirty_;
};

}  // namespace pdx
