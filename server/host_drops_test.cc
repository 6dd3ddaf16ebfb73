/*
 * Pins down how drops in this host's own receive queue are bounded, worded and counted. The first
 * test checks the range of datagrams that dropped entries can stand for, the second the exact text
 * of the note built on such a range, and the third the books that turn running counters into
 * rises. The first two call plain functions with independent inputs; the third feeds one object
 * row after row, so its rows depend on their order.
 */
#include "server/host_drops.h"

#include <gtest/gtest.h>

#include <optional>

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
  // Without coalescing, 17 entries are exactly 17 datagrams. With it the lower bound is the
  // smaller of entries and loss: 10 entries and 640 lost give 10 to 640, but 10 entries and 4 lost
  // give 4 to 4, so the bounds cannot cross.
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
  // An empty hint ends the note right after "path", with the line feed but no full stop.
  EXPECT_EQ(
      "Note: this host's own full receive queue dropped 10 queue entries (trains or datagrams: at "
      "least 10 and at most 640 datagrams) since the last report: the loss includes them, so it "
      "does not measure the path\n",
      host_drops_note(10, 640, true, ""));
  // With memory drops given, the opening no longer blames a full queue, and the sentence on the
  // kernel's memory comes before the hint.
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
  // All 17 of 17 came before the sizing, so the hint passed in must not appear; 239300
  // microseconds are printed as 239.3 ms.
  EXPECT_EQ(waited +
                "All of them were dropped before the queue was sized for the burst, in the smaller "
                "queue that waits for announcements, 239.3 ms after the announcement arrived: "
                "this host was too busy to size it in time\n",
            host_drops_note(17, 20, false, "Lift the limit with 'x'", 0,
                            {17, std::chrono::microseconds{239'300}}));
  // Only 1 of 17 came before the sizing, so the hint stays. With no time noted, the delay is left
  // out.
  EXPECT_EQ(waited +
                "1 of them was dropped before the queue was sized for the burst, in the smaller "
                "queue that waits for announcements: this host was too busy to size it in time. "
                "Lift the limit with 'x'\n",
            host_drops_note(17, 20, false, "Lift the limit with 'x'", 0, {1, std::nullopt}));
}

TEST(HostDropsTest, TheBooksCountWhatRoseSinceTheLastReport) {
  using Queue = std::optional<std::uint32_t>;
  using Count = std::optional<std::uint64_t>;
  // The counters to book, then the rises expected. An entry count that cannot be known is nullopt,
  // whereas an unknown memory rise is plain 0.
  struct Report {
    const char* what;
    Queue queue;
    Count when_sized;
    Count memory;
    Queue entries;
    Queue before_sized;
    std::uint64_t memory_since;
  };
  // From 100 queue drops and 7 memory drops at start-up, one report after
  // another.
  const Report reports[] = {
      {"nothing rose", 100, 100, 7, 0, 0, 0},
      {"some before the queue was sized, more after", 130, 110, 9, 30, 10, 2},
      {"the queue sized before the last report", 140, 120, 9, 10, std::nullopt, 0},
      {"sized once all were dropped", 150, 170, 9, 10, 10, 0},
      {"the queue's size not known", 151, std::nullopt, 9, 1, std::nullopt, 0},
      {"the counters unread", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       0},
      {"read again: nothing to count from", 160, 160, 12, std::nullopt, std::nullopt, 0},
      {"counted from there on", 165, 160, 13, 5, 0, 1},
      {"a memory count that went back", 165, 165, 2, 0, 0, 0},
      // From 165 past 2^32 to 4: 2^32 - 161 entries, of them all but 5
      // before the queue was sized.
      {"a queue count that wrapped", 4, 4294967295u, 2, 4294967135u, 4294967130u, 0},
  };
  // The books carry over from row to row: 100 to 130 with 110 at the sizing gives 30 entries, 10
  // of them before it. Inserting or moving a row changes what the next one must expect.
  HostDropBooks books(100, 7);
  for (const Report& r : reports) {
    SCOPED_TRACE(r.what);
    const HostDropBooks::Since since = books.book(r.queue, r.when_sized, r.memory);
    EXPECT_EQ(r.entries, since.entries);
    EXPECT_EQ(r.before_sized, since.before_sized);
    EXPECT_EQ(r.memory_since, since.memory);
  }
}

}  // namespace
}  // namespace lumo
