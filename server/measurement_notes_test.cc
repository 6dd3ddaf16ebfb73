#include "server/measurement_notes.h"

#include <gtest/gtest.h>

#include "server/below_socket.h"
#include "server/host_drops.h"

namespace lumo {
namespace {

TEST(MeasurementNotesTest, EachNoteOnceInOrderAndNoneForAPlainMeasurement) {
  PhaseResult result;
  result.received = 80;
  const Arrived arrived = [](std::int32_t, std::int32_t) { return true; };
  Measured plain{{10, 10}, result, 0u, PairRecord({10, 10}, arrived)};
  EXPECT_EQ("", measurement_notes(plain, "hint", false));

  PhaseResult from_others = result;
  from_others.from_other_hosts = 3;
  from_others.other_hosts = 1;
  BelowSocketDrops below;
  below.device = "eth0";
  below.ring = 4;
  Measured all{{10, 10}, from_others, 17u, PairRecord({10, 10}, arrived)};
  all.below_socket = below;
  all.memory_drops = 5;
  all.dropped_before_queue_sized = 2;
  all.coalescing = true;
  // The host's drops first, then what lay below the socket, then the
  // other hosts, each as its own note says it.
  EXPECT_EQ(host_drops_note(17, 20, true, "hint", 5, {2, std::nullopt}) + below_socket_note(below) +
                other_hosts_note(from_others, true),
            measurement_notes(all, "hint", true));
}

}  // namespace
}  // namespace lumo
