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
  const Case cases[] = {
      // 101000 + 1 datagrams at 856 bytes and a third more, halved.
      {"a burst", 100'000, 24, 101'001 * 856 * 4 / 3 / 2},
      {"a small burst, in the waiting queue", 1000, 24, WAITING_DATAGRAMS * 856 * 4 / 3 / 2},
      {"the waiting queue", 0, 24, WAITING_DATAGRAMS * 856 * 4 / 3 / 2},
      // 856 + 2 * 1448 bytes a datagram.
      {"full-size frames", 100'000, 1472, 101'001L * (856 + 2 * 1448) * 4 / 3 / 2},
      {"a few full-size frames", 1000, 1472, WAITING_DATAGRAMS * (856 + 2 * 1448) * 4 / 3 / 2},
      {"the largest burst, held whole", LARGEST_BURST - 1, 24, 1'010'001L * 856 * 4 / 3 / 2},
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
  EXPECT_LT(queue_ask(WAITING_DATAGRAMS, 24, QUEUED_DATAGRAM_BYTES), QUEUE_ASK_BYTES / 20);
}

}  // namespace
}  // namespace lumo
