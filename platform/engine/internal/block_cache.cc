/*
 * Keeps block buffers in slots indexed by block number and links them into a use list by those
 * numbers. Insert and Touch put a block at the recent end, while Erase unlinks it and saves its
 * buffer for a later Insert. Callers must use MarkChanging before altering a buffer, because it
 * copies the bytes as they stand.
 */
#include "platform/engine/internal/block_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pdx {
namespace {

std::atomic<size_t> g_cached_bytes{0};

// Evicted entries kept for reuse.
constexpr size_t kSpareEntries = 16;

}  // namespace

size_t BlockCache::SharedBytes() {
  return g_cached_bytes;
}

BlockCache::~BlockCache() {
  g_cached_bytes -= bytes();
}

void BlockCache::MarkChanging(uint16_t n) {
  Entry& e = *slots_[n];
  // A dirty block no longer matches the file, so a copy is taken only while it is clean. At the
  // limit the block is still marked dirty, just without a copy.
  if (!e.dirty && e.base == nullptr && bases_ < kMaxBases) {
    if (!spare_bases_.empty()) {
      e.base = std::move(spare_bases_.back());
      spare_bases_.pop_back();
    } else {
      e.base.reset(new char[block_size_]);
    }
    std::memcpy(e.base.get(), e.data.get(), block_size_);
    ++bases_;
  }
  MarkDirty(n);
}

void BlockCache::DropBase(uint16_t n) {
  Entry& e = *slots_[n];
  if (e.base == nullptr) return;
  if (spare_bases_.size() < kSpareEntries) spare_bases_.push_back(std::move(e.base));
  e.base.reset();
  --bases_;
}

// A neighbour of 0 means this entry is an end of the list, so mru_ or lru_ moves instead.
void BlockCache::Unlink(Entry& e) {
  if (e.newer != 0) {
    slots_[e.newer]->older = e.older;
  } else {
    mru_ = e.older;
  }
  if (e.older != 0) {
    slots_[e.older]->newer = e.newer;
  } else {
    lru_ = e.newer;
  }
  e.newer = e.older = 0;
}

void BlockCache::PushFront(uint16_t n, Entry& e) {
  e.newer = 0;
  e.older = mru_;
  if (mru_ != 0) slots_[mru_]->newer = n;
  mru_ = n;
  if (lru_ == 0) lru_ = n;
}

void BlockCache::Touch(uint16_t n) {
  if (mru_ == n) return;
  Entry& e = *slots_[n];
  Unlink(e);
  PushFront(n, e);
}

char* BlockCache::Insert(uint16_t n) {
  // At least doubles the slots, or goes straight to n + 1 when that is more: 4 slots and n = 10
  // give 11.
  if (n >= slots_.size()) slots_.resize(std::max<size_t>(n + 1, slots_.size() * 2));
  std::unique_ptr<Entry> e;
  if (!spare_.empty()) {
    // An evicted entry's buffer serves again: no allocation per miss.
    e = std::move(spare_.back());
    spare_.pop_back();
    e->dirty = false;
  } else {
    e = std::make_unique<Entry>();
    e->data.reset(new char[block_size_]);
  }
  Entry& ref = *e;
  slots_[n] = std::move(e);
  ++count_;
  g_cached_bytes += block_size_;
  PushFront(n, ref);
  return ref.data.get();
}

void BlockCache::Erase(uint16_t n) {
  Entry& e = *slots_[n];
  Unlink(e);
  if (e.dirty) {
    dirty_.erase(std::find(dirty_.begin(), dirty_.end(), n));
    e.dirty = false;
  }
  // Must precede the move into spare_, since DropBase finds the entry through slots_[n].
  DropBase(n);
  if (spare_.size() < kSpareEntries) {
    spare_.push_back(std::move(slots_[n]));
  } else {
    slots_[n].reset();
  }
  --count_;
  g_cached_bytes -= block_size_;
}

void BlockCache::MarkDirty(uint16_t n) {
  Entry& e = *slots_[n];
  if (!e.dirty) dirty_.push_back(n);
  e.dirty = true;
}

std::vector<uint16_t> BlockCache::TakeDirty() {
  std::vector<uint16_t> dirty;
  dirty.swap(dirty_);
  // The copies in base stay, so the caller can still compare against them until it calls DropBase.
  for (uint16_t n : dirty) slots_[n]->dirty = false;
  return dirty;
}

}  // namespace pdx
