#include "server/host_drops.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(HostDropsTest, WhatTheDroppedEntriesHeld) {
  struct Case {
    std::uint32_t entries;
    std::int64_t lost;
    bool coalescing;
    std::int64_t at_least;
    std::int64_t at_most;
  };
  const Case cases[] = {
      {17, 17, false, 17, 17},   // one datagram an entry
      {10, 640, true, 10, 640},  // trains of unknown length
      {10, 4, true, 4, 4},       // more entries than the measurement lost
      {3, 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    const HostDrops drops = host_drops(c.entries, c.lost, c.coalescing);
    EXPECT_EQ(c.at_least, drops.at_least) << c.entries << " entries, " << c.lost << " lost";
    EXPECT_EQ(c.at_most, drops.at_most) << c.entries << " entries, " << c.lost << " lost";
  }
}

TEST(HostDropsTest, TheNoteSaysTheLossIsNotThePathsAndHowToLiftTheLimit) {
  EXPECT_EQ(
      "Note: this host's own full receive queue dropped 17 datagrams since the last report: the "
      "loss includes them, so it does not measure the path. Lift the limit with 'x'\n",
      host_drops_note(17, 20, false, "Lift the limit with 'x'"));
  EXPECT_EQ(
      "Note: this host's own full receive queue dropped 10 queue entries (trains or datagrams: at "
      "least 10 and at most 640 datagrams) since the last report: the loss includes them, so it "
      "does not measure the path\n",
      host_drops_note(10, 640, true, ""));
}

}  // namespace
}  // namespace lumo
