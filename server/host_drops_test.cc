#include "server/host_drops.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(HostDropsTest, WhatTheDroppedEntriesHeld) {
  struct Case {
    std::int64_t lost;
    std::int64_t at_least;
    std::int64_t at_most;
    std::uint32_t entries;
    bool coalescing;
  };
  const Case cases[] = {
      {17, 17, 17, 17, false},   // one datagram an entry
      {640, 10, 640, 10, true},  // trains of unknown length
      {4, 4, 4, 10, true},       // more entries than the measurement lost
      {0, 0, 0, 3, true},
  };
  for (const Case& c : cases) {
    const HostDrops drops = host_drops(c.entries, c.lost, c.coalescing);
    EXPECT_EQ(c.at_least, drops.at_least) << c.entries << " entries, " << c.lost << " lost";
    EXPECT_EQ(c.at_most, drops.at_most) << c.entries << " entries, " << c.lost << " lost";
  }
}

TEST(HostDropsTest, TheNoteSaysTheLossIsNotThePathsAndWhichLimitToLift) {
  EXPECT_EQ(
      "Note: this host's own full receive queue dropped 17 datagrams since the last report: the "
      "loss includes them, so it does not measure the path. Lift the limit with 'x'\n",
      host_drops_note(17, 20, false, "Lift the limit with 'x'"));
  EXPECT_EQ(
      "Note: this host's own full receive queue dropped 10 queue entries (trains or datagrams: at "
      "least 10 and at most 640 datagrams) since the last report: the loss includes them, so it "
      "does not measure the path\n",
      host_drops_note(10, 640, true, ""));
  EXPECT_EQ(
      "Note: this host dropped at this socket 17 datagrams since the last report: the loss "
      "includes them, so it does not measure the path. Meanwhile this host dropped 20 UDP "
      "datagrams because the kernel's memory for all UDP sockets ran out: raise net.ipv4.udp_mem, "
      "which no receive queue's size lifts. Lift the limit with 'x'\n",
      host_drops_note(17, 20, false, "Lift the limit with 'x'", 20));
  // Drops before the queue was sized for the burst: where all were, the
  // hint, which speaks of the sized queue, is left out.
  const std::string waited =
      "Note: this host's own full receive queue dropped 17 datagrams since the last report: the "
      "loss includes them, so it does not measure the path. ";
  EXPECT_EQ(waited +
                "All of them were dropped before the queue was sized for the burst, in the smaller "
                "queue that waits for announcements, 239.3 ms after the announcement arrived: "
                "this host was too busy to size it in time\n",
            host_drops_note(17, 20, false, "Lift the limit with 'x'", 0,
                            {17, std::chrono::microseconds{239'300}}));
  EXPECT_EQ(waited +
                "1 of them was dropped before the queue was sized for the burst, in the smaller "
                "queue that waits for announcements: this host was too busy to size it in time. "
                "Lift the limit with 'x'\n",
            host_drops_note(17, 20, false, "Lift the limit with 'x'", 0, {1, std::nullopt}));
}

}  // namespace
}  // namespace lumo
