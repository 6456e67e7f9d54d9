/*
 * Checks a cache of fixed-size blocks keyed by number: the order of use that picks the oldest
 * block, the list of changed blocks waiting to be taken, and the byte total shared by all caches.
 * Each test builds its own cache.
 */
#include "platform/engine/internal/block_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pdx {
namespace {

// The least recently used block, then each newer one, read off by erasing.
std::vector<uint16_t> DrainOldestFirst(BlockCache& c) {
  std::vector<uint16_t> order;
  while (c.count() > 0) {
    order.push_back(c.oldest());
    c.Erase(c.oldest());
  }
  return order;
}

TEST(BlockCacheTest, KeepsBlocksInOrderOfUse) {
  BlockCache c(64);
  for (uint16_t n : {3, 1, 7, 2}) std::memset(c.Insert(n), n, 64);
  // The order goes from 3, 1, 7, 2 to 3, 7, 2, 1, and the next touch makes it 3, 7, 1, 2. The Find
  // calls below do not alter it.
  c.Touch(1);
  c.Touch(2);  // already the newest
  EXPECT_EQ(c.newest(), 2);
  EXPECT_EQ(c.Find(7)[63], 7);
  EXPECT_EQ(c.Find(5), nullptr);
  EXPECT_EQ(c.Find(1000), nullptr);
  EXPECT_EQ(c.bytes(), 4u * 64);
  EXPECT_EQ(DrainOldestFirst(c), (std::vector<uint16_t>{3, 7, 1, 2}));
  // An empty cache answers 0 for both ends.
  EXPECT_EQ(c.oldest(), 0);
  EXPECT_EQ(c.newest(), 0);
}

TEST(BlockCacheTest, ListsEachDirtyBlockOnceAndForgetsErasedOnes) {
  BlockCache c(64);
  for (uint16_t n = 1; n <= 4; ++n) c.Insert(n);
  c.MarkDirty(2);
  c.MarkDirty(4);
  c.MarkDirty(2);
  c.MarkDirty(3);
  c.Erase(3);
  // A reused buffer comes back clean.
  c.Insert(9);
  EXPECT_FALSE(c.IsDirty(9));
  std::vector<uint16_t> dirty = c.TakeDirty();
  std::sort(dirty.begin(), dirty.end());
  EXPECT_EQ(dirty, (std::vector<uint16_t>{2, 4}));
  EXPECT_FALSE(c.HasDirty());
  EXPECT_FALSE(c.IsDirty(2));
}

TEST(BlockCacheTest, CountsItsBytesInTheSharedTotal) {
  // Other caches may count in this total, so the test compares against a starting value.
  const size_t before = BlockCache::SharedBytes();
  {
    BlockCache c(1024);
    c.Insert(1);
    c.Insert(2);
    EXPECT_EQ(BlockCache::SharedBytes(), before + 2048);
    c.Erase(1);
    EXPECT_EQ(BlockCache::SharedBytes(), before + 1024);
  }
  EXPECT_EQ(BlockCache::SharedBytes(), before);
}

}  // namespace
}  // namespace pdx
