/*
 * Tests the join of arrivals to send stamps through a table of small bursts, and the percentiles
 * through lists whose ranks are easy to work out by hand. Expected delays are relative to the
 * least in their burst, so they contain neither the clock offset nor the fastest datagram's own
 * transit time.
 */
#include "common/queueing_delay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

// The receiver's clock runs an hour ahead of the sender's: the offset
// drops out of every case.
constexpr std::int64_t OFFSET = 3'600'000'000'000;

TEST(QueueingDelayTest, EachArrivalJoinedToItsSendTime) {
  // The arrivals below leave out `read`, which stays 0, so equal times alone mark a train as one
  // read. The send stamps leave `host_queued` at -1, so no host delays arise.
  struct Case {
    const char* what;
    std::vector<SendStamp> sends;
    std::vector<ArrivalStamp> arrivals;
    std::vector<std::int64_t> delays;
    std::int64_t joined, unjoined, copies;
    bool coalesced;
  };
  // Thread 0 sends 0 to 3 singly, 1 us apart; each waits 10 us more than
  // the one before it in a queue.
  const std::vector<SendStamp> singles = {
      {0, 0, 1, 0}, {0, 1, 1, 1000}, {0, 2, 1, 2000}, {0, 3, 1, 3000}};
  // In the reordered case the differences beyond OFFSET are 5000, 7000, 5000 and 7000; less the
  // least, 5000, they give 0, 2000, 0, 2000. In the case of one read per train they are 7000 and
  // 10000, which give 0 and 3000 for six joined datagrams. The never-sent case misses in four
  // ways: a thread past the last, a packet past the last stamp, one before the first, and a
  // negative thread.
  const Case cases[] = {
      {"a queue that fills",
       singles,
       {{0, 0, OFFSET + 5000},
        {0, 1, OFFSET + 16000},
        {0, 2, OFFSET + 27000},
        {0, 3, OFFSET + 38000}},
       {0, 10000, 20000, 30000},
       4,
       0,
       0,
       false},
      {"reordered on the way: delays in the order of arrival",
       singles,
       {{0, 1, OFFSET + 6000}, {0, 0, OFFSET + 7000}, {0, 3, OFFSET + 8000}, {0, 2, OFFSET + 9000}},
       {0, 2000, 0, 2000},
       4,
       0,
       0,
       false},
      {"a copy counts once, as its first arrival",
       singles,
       {{0, 0, OFFSET + 5000}, {0, 0, OFFSET + 9000}, {0, 1, OFFSET + 6000}},
       {0, 0},
       2,
       0,
       1,
       false},
      {"a send stamp lost on the way: its datagram is not joined",
       {{0, 0, 1, 0}, {0, 2, 1, 2000}},
       {{0, 0, OFFSET + 5000}, {0, 1, OFFSET + 6000}, {0, 2, OFFSET + 9000}},
       {0, 2000},
       2,
       1,
       0,
       false},
      {"a train sent with one stamp: each datagram from it",
       {{0, 0, 4, 0}, {1, 0, 4, 500}},
       {{0, 0, OFFSET + 1000}, {1, 0, OFFSET + 1600}, {0, 1, OFFSET + 2000}, {1, 1, OFFSET + 2600}},
       {0, 100, 1000, 1100},
       4,
       0,
       0,
       false},
      {"a train that arrived as one read: one delay for it",
       {{0, 0, 4, 0}, {0, 4, 4, 10000}},
       {{0, 0, OFFSET + 7000},
        {0, 1, OFFSET + 7000},
        {0, 2, OFFSET + 7000},
        {0, 3, OFFSET + 7000},
        {0, 4, OFFSET + 20000},
        {0, 5, OFFSET + 20000}},
       {0, 3000},
       6,
       0,
       0,
       true},
      {"an arrival of a thread or packet that was never sent",
       singles,
       {{7, 0, OFFSET}, {0, 9, OFFSET}, {0, -1, OFFSET}, {-1, 0, OFFSET}, {0, 0, OFFSET + 5}},
       {0},
       1,
       4,
       0,
       false},
      {"nothing arrived", singles, {}, {}, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    // Names the case in a failure's message, as all cases share the same expectations.
    SCOPED_TRACE(c.what);
    const QueueingDelays found = queueing_delays(c.sends, c.arrivals);
    EXPECT_EQ(c.delays, found.delays);
    EXPECT_EQ(c.joined, found.joined);
    EXPECT_EQ(c.unjoined, found.unjoined);
    EXPECT_EQ(c.copies, found.copies);
    EXPECT_EQ(c.coalesced, found.rx_coalesced);
  }
}

TEST(QueueingDelayTest, NearestRankPercentilesInSeconds) {
  EXPECT_EQ(std::nullopt, summarize_delays({}));
  std::vector<std::int64_t> hundred;
  // Filled from the largest down, so the figures come out right only if the delays are sorted
  // first. With 100 values the rank equals the percentage: p90 is the 90th, 90 ms.
  for (std::int64_t i = 100; i >= 1; --i) hundred.push_back(i * 1'000'000);  // 1 to 100 ms
  const std::optional<DelaySummary> summary = summarize_delays(hundred);
  // Stops the test here if there is no summary, before the lines below dereference it.
  ASSERT_TRUE(summary);
  EXPECT_DOUBLE_EQ(0.050, summary->p50);
  EXPECT_DOUBLE_EQ(0.090, summary->p90);
  EXPECT_DOUBLE_EQ(0.099, summary->p99);
  EXPECT_DOUBLE_EQ(0.100, summary->max);
  EXPECT_EQ(100, summary->count);
  // With a single delay every rank is 1, so the median and the maximum are the same 2.5 ms.
  const std::optional<DelaySummary> one = summarize_delays({2'500'000});
  ASSERT_TRUE(one);
  EXPECT_DOUBLE_EQ(0.0025, one->p50);
  EXPECT_DOUBLE_EQ(0.0025, one->max);
}

}  // namespace
}  // namespace lumo
