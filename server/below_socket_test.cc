/*
 * Builds readings by hand, without touching the host's counters, and checks how the rises between
 * two of them are divided among the places, how the note words them, and how a snapshot yields one
 * device's reading. The notes are compared in full, so a change of wording in below_socket_note()
 * has to be made here too.
 */
#include "server/below_socket.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// Both ends of a comparison get index 4 unless a test names another, since below_socket_drops()
// refuses readings of different devices. The backlog is present even when the list is empty, which
// is not the same as unknown.
BelowSocketReading reading(std::uint64_t rx_dropped, std::uint64_t missed, std::uint64_t ingress,
                           std::vector<BacklogDrops> backlog, int index = 4) {
  LinkCounters device;
  device.device = "xb";
  device.index = index;
  device.rx_dropped = rx_dropped;
  device.rx_missed_errors = missed;
  device.ingress_qdisc_drops = ingress;
  return {device, backlog};
}

TEST(BelowSocketTest, EachPlaceIsNamedOnceAndAtMost) {
  struct Case {
    const char* what;
    BelowSocketReading after;
    std::uint64_t at_most;
    const char* note;
  };
  // Before: 100 dropped by the device, CPU 0's backlog 50 and CPU 1's 7.
  const BelowSocketReading before = reading(100, 0, 0, {{0, 50}, {1, 7}});
  // In the second case the device rises by 47300 - 100 = 47200 and CPU 0 by 47250 - 50 = 47200, so
  // nothing is left for the device itself. In the third CPU 0 rises by 30 but the device by only
  // 10, which caps it. With two CPUs, 30 + 30 uses up the device's 60. The last case adds 5 + 3 +
  // 1 = 9 and covers the singular "1 datagram".
  const Case cases[] = {
      {"nothing rose", reading(100, 0, 0, {{0, 50}, {1, 7}}), 0, ""},
      {"the backlog of one CPU, which the device counts too",
       reading(47300, 0, 0, {{0, 47250}, {1, 7}}), 47200,
       "Note: this host dropped up to 47200 datagrams below lumorx's socket during the "
       "measurement (47200 datagrams in the backlog of CPU 0; the counters are the host's, so "
       "at most): that loss is this host's, not the path's\n"},
      {"another device's backlog drops are not this one's", reading(110, 0, 0, {{0, 80}, {1, 7}}),
       10,
       "Note: this host dropped up to 10 datagrams below lumorx's socket during the measurement "
       "(10 datagrams in the backlog of CPU 0; the counters are the host's, so at most): that "
       "loss is this host's, not the path's\n"},
      {"the backlogs of two CPUs", reading(160, 0, 0, {{0, 80}, {1, 37}}), 60,
       "Note: this host dropped up to 60 datagrams below lumorx's socket during the measurement "
       "(60 datagrams in the backlogs of CPUs 0, 1; the counters are the host's, so at most): "
       "that loss is this host's, not the path's\n"},
      {"the ring, the device and the policer", reading(103, 5, 1, {{0, 50}, {1, 7}}), 9,
       "Note: this host dropped up to 9 datagrams below lumorx's socket during the measurement "
       "(5 datagrams in the interface's receive ring (xb), 3 datagrams by the device xb and 1 "
       "datagram by the ingress policer of xb; the counters are the host's, so at most): that "
       "loss is this host's, not the path's\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<BelowSocketDrops> drops = below_socket_drops(before, c.after);
    // Ends the test here if there is no result, as the lines below dereference it.
    ASSERT_TRUE(drops.has_value());
    EXPECT_EQ(c.at_most, drops->at_most());
    EXPECT_EQ(c.note, below_socket_note(*drops));
  }
}

TEST(BelowSocketTest, WhatCannotBeReadSaysNothing) {
  // Zero counters and an empty backlog list still make a known reading, so the refusals below come
  // from the other side or the other index.
  const BelowSocketReading read = reading(0, 0, 0, {});
  EXPECT_FALSE(below_socket_drops({}, read).has_value());
  EXPECT_FALSE(below_socket_drops(read, {}).has_value());
  // Another device at the end (an announcement that came in elsewhere).
  EXPECT_FALSE(below_socket_drops(read, reading(5, 0, 0, {}, 7)).has_value());
  // Without the backlog, what the device dropped is the device's.
  const std::optional<BelowSocketDrops> device_only =
      below_socket_drops({read.device, std::nullopt}, {reading(5, 0, 0, {}).device, std::nullopt});
  // The backlogs are unknown at both ends, which must not void the result: the rise from 0 to 5
  // stays whole with the device.
  ASSERT_TRUE(device_only.has_value());
  EXPECT_EQ(5u, device_only->device_dropped);
}

// A snapshot of every device gives each its own reading, with the backlogs.
TEST(BelowSocketTest, ASnapshotHoldsEachDevicesReading) {
  BelowSocketSnapshot snapshot;
  // The two devices have different counts, so a reading taken from the wrong one shows.
  snapshot.devices = {*reading(5, 0, 0, {}, 3).device, *reading(9, 0, 0, {}, 7).device};
  snapshot.backlog = std::vector<BacklogDrops>{{0, 12}};
  const BelowSocketReading seven = snapshot.of(7);
  ASSERT_TRUE(seven.device);
  EXPECT_EQ(7, seven.device->index);
  EXPECT_EQ(9u, seven.device->rx_dropped);
  // Backlogs belong to CPUs and not to a device, so the snapshot hands the same list to whichever
  // device is asked for.
  EXPECT_EQ(snapshot.backlog, seven.backlog);
  // A device it does not hold: the backlogs alone.
  const BelowSocketReading other = snapshot.of(4);
  EXPECT_FALSE(other.device);
  EXPECT_EQ(snapshot.backlog, other.backlog);
}

}  // namespace
}  // namespace lumo
