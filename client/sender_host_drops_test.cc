#include "client/sender_host_drops.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumo {
namespace {

LinkCounters counters(std::uint64_t qdisc_drops, std::uint64_t tx_dropped, std::uint64_t sent = 0,
                      std::uint64_t backlog = 0) {
  LinkCounters read;
  read.device = "va";
  read.egress_qdisc_drops = qdisc_drops;
  read.tx_dropped = tx_dropped;
  read.egress_qdisc_sent = sent;
  read.egress_backlog = backlog;
  return read;
}

TEST(SenderHostDropsTest, OnlyTheDropsNoSendWasToldOfAreNamed) {
  struct Case {
    const char* what;
    LinkCounters after;
    std::int64_t refused;
    int per_entry;
    std::optional<std::uint64_t> entries;
    std::int64_t at_most;
    std::int64_t kept_back = 0;
    std::int64_t accepted = 10001;
  };
  // Before the burst: 100 qdisc drops, 5 the device dropped, 50 sent.
  const std::uint64_t all = 50 + 10001;  // sent where the queue passed on the whole burst
  const Case cases[] = {
      {"nothing rose", counters(100, 5, all), 0, 64, std::nullopt, 0},
      {"every drop was told and sent again", counters(4135, 5, all), 4035, 64, std::nullopt, 0},
      {"whole trains dropped unseen", counters(4147, 5, all - 768), 4035, 64, 12, 768},
      {"the device dropped what its queue passed", counters(100, 8, all), 0, 1, 3, 3},
      {"more entries than the burst's datagrams", counters(10142, 5, 50), 6, 64, 10036, 10001},
      {"more told than the counters show", counters(110, 5, all), 40, 64, std::nullopt, 0},
      // Refusals the system told of without counting them as the queue's
      // drops: the sent count sees the unseen drops they hide.
      {"a refusal not counted as a drop hid an unseen one", counters(103901, 5, 50 + 3245), 7064, 1,
       96737, 96756, 96756, 100001},
      {"only such refusals, nothing dropped in the queue", counters(100, 5, 50 + 9990), 20, 1,
       std::nullopt, 0},
      {"every unseen drop hidden, of trains", counters(112, 5, all - 300), 12, 64, 0, 300, 300},
      {"no more than the queue's drops can hold", counters(105, 5, 50), 5, 1, 0, 5, 5},
      // Other traffic through the queue makes its sent count smaller than
      // the burst's share; the entries then say more.
      {"other traffic passed the queue too", counters(150, 5, all - 10 + 30), 10, 1, 40, 40},
      // While the queue holds entries, what it holds of the burst is unknown.
      {"the queue still holds entries", counters(150, 5, all - 4000, 4), 10, 1, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BurstSends sends{10001, c.accepted, c.refused, c.per_entry};
    sends.datagrams = std::max<std::int64_t>(c.accepted, 10001);
    const std::optional<SenderHostDrops> drops =
        sender_host_drops(counters(100, 5, 50), c.after, sends);
    // A veth's tx_dropped is its peer's input drops, which are not this host's.
    LinkCounters veth = c.after;
    veth.kind = "veth";
    const std::optional<SenderHostDrops> on_veth =
        sender_host_drops(counters(100, 5, 50), veth, sends);
    const std::uint64_t device_rise = c.after.tx_dropped - 5;
    if (c.entries && *c.entries > device_rise) {
      ASSERT_TRUE(on_veth.has_value());
      EXPECT_EQ(*c.entries - device_rise, on_veth->entries);
    } else if (!c.entries || device_rise > 0) {
      EXPECT_FALSE(on_veth.has_value());
    }
    ASSERT_EQ(c.entries.has_value(), drops.has_value());
    if (!drops) continue;
    EXPECT_EQ(*c.entries, drops->entries);
    EXPECT_EQ(c.at_most, drops->at_most);
    EXPECT_EQ(c.kept_back, drops->kept_back);
    EXPECT_EQ("va", drops->device);
    if (device_rise == 0) {
      ASSERT_TRUE(on_veth.has_value());
      EXPECT_EQ(c.at_most, on_veth->at_most);
    }
  }
}

TEST(SenderHostDropsTest, TheLineSaysWhoseLossItIsAndWhatToChange) {
  const std::string line = sender_host_drops_line({"va", 12, 768}, "lumotx");
  EXPECT_EQ(
      "lumotx: this host's own queues on va dropped up to 768 datagrams of this burst (12 queue "
      "entries that no send was told of; the counters are the device's): that loss is this "
      "host's, not the path's. Send with fewer threads or a smaller --size, or give va a larger "
      "queue (tc, txqueuelen)\n",
      line);
  EXPECT_EQ(
      "lumotx: this host's own queues on va dropped up to 96756 datagrams of this burst (96737 "
      "queue entries that no send was told of, and 96756 datagrams that it took in and never "
      "passed on; the counters are the device's): that loss is this host's, not the path's. Send "
      "with fewer threads or a smaller --size, or give va a larger queue (tc, txqueuelen)\n",
      sender_host_drops_line({"va", 96737, 96756, 96756}, "lumotx"));
}

}  // namespace
}  // namespace lumo
