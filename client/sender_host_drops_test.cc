#include "client/sender_host_drops.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

LinkCounters counters(std::uint64_t qdisc_drops, std::uint64_t tx_dropped) {
  LinkCounters read;
  read.device = "va";
  read.egress_qdisc_drops = qdisc_drops;
  read.tx_dropped = tx_dropped;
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
  };
  // Before the burst: 100 qdisc drops and 5 the device dropped.
  const Case cases[] = {
      {"nothing rose", counters(100, 5), 0, 64, std::nullopt, 0},
      {"every drop was told and sent again", counters(4135, 5), 4035, 64, std::nullopt, 0},
      {"whole trains dropped unseen", counters(4147, 5), 4035, 64, 12, 768},
      {"the device dropped what its queue passed", counters(100, 8), 0, 1, 3, 3},
      {"more entries than the burst's datagrams", counters(10142, 5), 6, 64, 10036, 10001},
      {"more told than the counters show", counters(110, 5), 40, 64, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<SenderHostDrops> drops =
        sender_host_drops(counters(100, 5), c.after, c.refused, c.per_entry, 10001);
    // A veth's tx_dropped is its peer's input drops, which are not this host's.
    LinkCounters veth = c.after;
    veth.kind = "veth";
    const std::optional<SenderHostDrops> on_veth =
        sender_host_drops(counters(100, 5), veth, c.refused, c.per_entry, 10001);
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
    EXPECT_EQ("va", drops->device);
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
}

}  // namespace
}  // namespace lumo
