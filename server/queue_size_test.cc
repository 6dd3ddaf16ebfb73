#include "server/queue_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/receive_queue.h"

namespace lumo {
namespace {

TEST(QueueSizeTest, TheAskHoldsTheBurstAsTheKernelChargesIt) {
  struct Case {
    const char* what;
    std::int64_t datagrams;
    std::int32_t size;
    int ask;
  };
  // A burst: its datagrams and 1%, at twice 856 bytes, a third more (what
  // the kernel may still count of what was read), halved (the kernel doubles
  // the ask). The waiting queue: 69450 at 856 bytes, a third more, halved.
  const int waiting = WAITING_DATAGRAMS / 3 * 4 * 856 / 2;
  const Case cases[] = {
      {"a burst", 100'000, 24, 101'001L * 2 * 856 / 3 * 4 / 2},
      {"a small burst, in the waiting queue", 1000, 24, waiting},
      {"the waiting queue", 0, 24, waiting},
      // 856 + 2 * 1448 bytes a datagram.
      {"full-size frames", 100'000, 1472, 101'001L * 2 * (856 + 2 * 1448) / 3 * 4 / 2},
      {"a few full-size frames", 1000, 1472,
       static_cast<int>(std::int64_t{WAITING_DATAGRAMS} * (856 + 2 * 1448) / 3 * 4 / 2)},
      {"the largest burst, as much as the kernel takes", LARGEST_BURST - 1, 24, QUEUE_ASK_BYTES},
      {"the largest datagrams, as much as the kernel takes", 1'000'000, 65507, QUEUE_ASK_BYTES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.ask, queue_ask(c.datagrams, c.size, QUEUED_DATAGRAM_BYTES));
  }
}

TEST(QueueSizeTest, TheWaitingQueueHoldsALineRateWhileTheResizeMayTake) {
  // 13.89 M datagrams a second for five milliseconds.
  EXPECT_EQ(69450, WAITING_DATAGRAMS);
  // A twentieth of the most the kernel takes.
  EXPECT_LT(queue_ask(0, 24, QUEUED_DATAGRAM_BYTES), QUEUE_ASK_BYTES / 20);
}

// A group holds the burst once between its sockets, each its threads'
// share, and all of them well below the host's memory for UDP.
TEST(QueueSizeTest, AGroupSharesTheBurstsRoom) {
  struct Share {
    std::int32_t threads;
    std::size_t readers;
    std::vector<std::int64_t> shares;  // of 1000 packets a thread
  };
  const Share shares[] = {
      {10, 1, {10'000}},       {10, 4, {3000, 3000, 2000, 2000}},
      {1, 4, {1000, 0, 0, 0}}, {100, 4, {25'000, 25'000, 25'000, 25'000}},
      {3, 2, {2000, 1000}},
  };
  for (const Share& c : shares) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.readers) + " readers");
    std::int64_t all = 0;
    for (std::size_t reader = 0; reader < c.readers; ++reader) {
      const std::int64_t share = reader_share(c.threads, 1000, reader, c.readers);
      EXPECT_EQ(c.shares[reader], share) << reader;
      all += share;
    }
    EXPECT_EQ(std::int64_t{c.threads} * 1000, all);
  }
  const long single = QUEUED_DATAGRAM_BYTES;
  const int waiting = queue_ask(0, 24, single);
  // No limit known: each reader's share, or the waiting queue.
  EXPECT_EQ(queue_ask(250'000, 24, single), reader_queue_ask(100, 10'000, 24, single, 1, 4, 0));
  EXPECT_EQ(waiting, reader_queue_ask(1, 10'000, 24, single, 3, 4, 0));
  // This host's pressure level of 3 GB: the group asks for at most half of
  // it, counted as the kernel doubles each ask.
  const std::int64_t host = std::int64_t{767'475} * 4096;
  std::int64_t asked = 0;
  for (std::size_t reader = 0; reader < 4; ++reader) {
    asked += 2 * std::int64_t{reader_queue_ask(100, 10'000, 24, single, reader, 4, host)};
  }
  EXPECT_LE(asked, host / 2);
  EXPECT_GT(asked, host / 2 - 8);
  // A burst well within it is not cut, and no reader asks for less than
  // the waiting queue however small the host.
  EXPECT_EQ(queue_ask(2500, 24, single), reader_queue_ask(10, 1000, 24, single, 0, 4, host));
  EXPECT_EQ(waiting, reader_queue_ask(100, 10'000, 24, single, 0, 4, 1 << 20));
}

}  // namespace
}  // namespace lumo
