/*
 * Checks the loss figures against hand-worked patterns. A table of lost (thread, packet) pairs
 * drives the counts, runs and tenths, while a second test covers the map's bucket widths and
 * shares, with a whole and a short last bucket.
 */
#include "server/loss_pattern.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumo {
namespace {

using Pair = std::pair<std::int32_t, std::int32_t>;

struct PatternCase {
  const char* what;
  std::int32_t threads;
  std::int32_t packets;
  std::set<Pair> lost;
  std::vector<std::int32_t> received;  // per thread
  std::vector<std::int32_t> longest;   // per thread
  std::int64_t runs;
  double mean_run;
  // Summed over the threads: two threads that lose all of 10 packets give 2 in each part.
  std::array<std::int64_t, 10> by_position;
};

// The pairs of threads 0 to `threads` - 1 with packets from `from` up to but not including `to`. A
// case may pass fewer threads than it measures, which leaves the later ones without loss.
std::set<Pair> every(std::int32_t threads, std::int32_t from, std::int32_t to,
                     std::int32_t step = 1) {
  std::set<Pair> pairs;
  for (std::int32_t thread = 0; thread < threads; ++thread) {
    for (std::int32_t packet = from; packet < to; packet += step) pairs.insert({thread, packet});
  }
  return pairs;
}

TEST(LossPatternTest, RunsPositionsAndThreads) {
  // In the tail case packets 17, 18 and 19 of 20 fall in parts 8, 9 and 9, so three threads give 3
  // and 6. With 5 packets only the even parts can be hit.
  const std::vector<PatternCase> cases = {
      {"no loss", 2, 10, {}, {10, 10}, {0, 0}, 0, 0, {}},
      {"all lost", 2, 10, every(2, 0, 10), {0, 0}, {10, 10}, 2, 10, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {"the tail of each thread",
       3,
       20,
       every(3, 17, 20),
       {17, 17, 17},
       {3, 3, 3},
       3,
       3,
       {0, 0, 0, 0, 0, 0, 0, 0, 3, 6}},
      {"every other datagram",
       1,
       10,
       every(1, 1, 10, 2),
       {5},
       {1},
       5,
       1,
       {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {"one thread lost entirely",
       3,
       5,
       every(1, 0, 5),
       {0, 5, 5},
       {5, 0, 0},
       1,
       5,
       {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
      {"one datagram of one", 1, 1, {{0, 0}}, {0}, {1}, 1, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LossPattern pattern =
        loss_pattern(c.threads, c.packets, [&](std::int32_t t, std::int32_t p) {
          return !c.lost.contains({t, p});
        });
    // Fatal on a mismatch, since the loop below indexes `per_thread` by the case's thread count.
    ASSERT_EQ(static_cast<std::size_t>(c.threads), pattern.per_thread.size());
    for (std::int32_t thread = 0; thread < c.threads; ++thread) {
      EXPECT_EQ(c.received[thread], pattern.per_thread[thread].received) << thread;
      EXPECT_EQ(c.longest[thread], pattern.per_thread[thread].longest_run) << thread;
    }
    EXPECT_EQ(c.runs, pattern.runs);
    EXPECT_DOUBLE_EQ(c.mean_run, pattern.mean_run);
    EXPECT_EQ(c.by_position, pattern.by_position);
  }
}

TEST(LossPatternTest, MapBucketsHoldTheShareLost) {
  // 1000 packets in at most 300 columns: buckets of 4, the last of them whole.
  const LossPattern pattern = loss_pattern(
      2, 1000, [](std::int32_t t, std::int32_t p) { return t == 0 || p % 4 != 0; }, 300);
  EXPECT_EQ(4, pattern.bucket);
  EXPECT_EQ(250, pattern.columns);
  EXPECT_FLOAT_EQ(0.0f, pattern.lost_share[0][0]);
  // Thread 1 loses the packets divisible by 4, which is one in each bucket of 4.
  EXPECT_FLOAT_EQ(0.25f, pattern.lost_share[1][0]);
  EXPECT_FLOAT_EQ(0.25f, pattern.lost_share[1][249]);
  // A short last bucket: 10 packets in buckets of 3 and one of 1.
  const LossPattern short_last = loss_pattern(
      1, 10, [](std::int32_t, std::int32_t p) { return p != 9; }, 4);
  // 10 packets over 4 columns round up to a width of 3, which again needs 4 columns.
  EXPECT_EQ(3, short_last.bucket);
  EXPECT_EQ(4, short_last.columns);
  // Packet 9 is alone in its bucket, so its loss is the whole share; dividing by the full width
  // would give a third.
  EXPECT_FLOAT_EQ(1.0f, short_last.lost_share[0][3]);
  EXPECT_FLOAT_EQ(0.0f, short_last.lost_share[0][2]);
}

}  // namespace
}  // namespace lumo
