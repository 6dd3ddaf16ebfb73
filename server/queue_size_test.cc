#include "server/queue_size.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumo
