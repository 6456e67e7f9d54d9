#include "platform/engine/internal/byte_runs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pdx {
namespace {

std::vector<std::pair<size_t, size_t>> Runs(const std::string& a, const std::string& b,
                                            size_t gap) {
  std::vector<ByteRun> runs;
  AppendByteRuns(a.data(), b.data(), a.size(), gap, &runs);
  std::vector<std::pair<size_t, size_t>> out;
  for (const ByteRun& r : runs) out.emplace_back(r.begin, r.end);
  return out;
}

// The same, a byte at a time: what the word-wise scan must agree with.
std::vector<std::pair<size_t, size_t>> SlowRuns(const std::string& a, const std::string& b,
                                                size_t gap) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!out.empty() && i - out.back().second < gap) {
      out.back().second = i + 1;
    } else {
      out.emplace_back(i, i + 1);
    }
  }
  return out;
}

TEST(ByteRunsTest, FindsTheRunsThatDifferJoiningCloseOnes) {
  const std::string base(40, 'a');
  struct Case {
    std::vector<size_t> changed;  // positions changed in the second image
    size_t gap;
    std::vector<std::pair<size_t, size_t>> runs;
  };
  const Case cases[] = {
      {{}, 8, {}},
      {{0}, 8, {{0, 1}}},
      {{39}, 8, {{39, 40}}},
      {{7, 8}, 8, {{7, 9}}},             // across a word's edge
      {{3, 20}, 8, {{3, 4}, {20, 21}}},  // 16 equal bytes between: apart
      {{3, 10}, 8, {{3, 11}}},           // 6 equal bytes between: joined
      {{3, 12}, 8, {{3, 4}, {12, 13}}},  // exactly the gap: apart
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 1, {{0, 16}}},
      {{1, 3, 5, 37}, 2, {{1, 6}, {37, 38}}},
  };
  for (const Case& c : cases) {
    std::string next = base;
    for (size_t p : c.changed) next[p] = 'b';
    EXPECT_EQ(Runs(base, next, c.gap), c.runs) << "gap " << c.gap;
  }
}

TEST(ByteRunsTest, AgreesWithAByteAtATimeScanOnRandomImages) {
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    const size_t n = rng() % 300;
    std::string a(n, '\0'), b;
    for (char& c : a) c = static_cast<char>(rng() % 3);
    b = a;
    // Changes in clusters and alone, some whole words long.
    for (int k = static_cast<int>(rng() % 6); k > 0 && n > 0; --k) {
      size_t at = rng() % n, len = 1 + rng() % 20;
      for (size_t i = at; i < std::min(n, at + len); ++i) b[i] = static_cast<char>(3 + rng() % 5);
    }
    // Records moved along a block: most bytes differ, many agree by chance.
    if (round % 2 == 1 && n > 20) {
      const size_t from = rng() % (n / 2), shift = 1 + rng() % 12;
      for (size_t i = n - 1; i >= from + shift; --i) b[i] = a[i - shift];
    }
    const size_t gap = 1 + rng() % 80;
    ASSERT_EQ(Runs(a, b, gap), SlowRuns(a, b, gap)) << "round " << round;
  }
}

TEST(ByteRunsTest, JoinsRunsCloserThanTheGapWithinTheLimit) {
  std::vector<ByteRun> runs = {{0, 10}, {20, 30}, {100, 110}, {111, 200}, {205, 400}};
  JoinByteRuns(&runs, 15, 299);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].begin, 0u);
  EXPECT_EQ(runs[0].end, 30u);
  EXPECT_EQ(runs[1].begin, 100u);
  EXPECT_EQ(runs[1].end, 200u);  // 100..400 would pass the limit
  EXPECT_EQ(runs[2].begin, 205u);
  EXPECT_EQ(runs[2].end, 400u);
}

}  // namespace
}  // namespace pdx
