// A finished measurement: the value record that every output of lumorx (the
// console's notes, the results line, the loss map, the reply) is made from.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/datagram.h"
#include "common/delay_figures.h"
#include "common/socket_address.h"
#include "server/below_socket.h"
#include "server/host_drops.h"
#include "server/pair_record.h"
#include "server/phase_result.h"

namespace lumo {

/// The datagrams that `announced` expects, and those of them that `result`
/// did not receive: the one place the loss is reckoned.
inline std::int64_t expected_of(const InitialMessage& announced) {
  return static_cast<std::int64_t>(announced.threads) * announced.packets;
}
inline std::int64_t lost_of(const InitialMessage& announced, const PhaseResult& result) {
  return expected_of(announced) - result.received;
}

/// A finished measurement, as the loop hands it to `on_measured`: a value
/// that owns all it holds.
struct Measured {
  InitialMessage announced;
  PhaseResult result;
  /// This socket's drops since the previous report, where the system tells
  /// (a coalesced train counts once).
  std::optional<std::uint32_t> host_drops;
  /// Which (thread, packet) pairs arrived, for whoever wants the pattern of
  /// the losses (loss_pattern).
  PairRecord arrived;
  /// Where the announcement came from, the local address it was sent to
  /// and the device it came in by, where the system told them (an empty
  /// address, 0).
  SocketAddress announcer{};
  SocketAddress announced_to{};
  int arrival_device = 0;
  /// The burst's identity, where its announcement asked for a result (was
  /// at least as long as one).
  std::optional<std::uint64_t> burst{};
  /// This host's queue dropped something since the previous report, so the
  /// loss is not only the path's; what the dropped entries held.
  bool host_limited = false;
  HostDrops host_dropped{};
  /// The port it was measured on, and when it was reported.
  std::uint16_t port = 0;
  std::chrono::system_clock::time_point when{};
  /// Announcements and test datagrams from hosts the allow list leaves
  /// out, since the previous report.
  std::int32_t ignored = 0;
  /// What the host dropped below the socket since the previous phase ended
  /// (while waiting, and during the phase), where its counters could be
  /// read.
  std::optional<BelowSocketDrops> below_socket{};
  /// The receive queue granted for the phase, where the loop sized it, and
  /// how long after the announcement's arrival it had that size (where
  /// arrival times are noted).
  std::optional<int> queue_bytes{};
  std::optional<std::chrono::nanoseconds> queue_sized_after{};
  /// Which pairs came more than once.
  PairRecord copied{};
  /// Of the `host_drops`, those dropped before the queue was sized for the
  /// burst (in the waiting queue), where the system told.
  std::optional<std::uint32_t> dropped_before_queue_sized{};
  /// What the host dropped for want of the kernel's memory for UDP since
  /// the previous report, and whether the socket's queue entries can be
  /// coalesced trains (so that a dropped entry held one or more datagrams).
  std::uint64_t memory_drops = 0;
  bool coalescing = false;
  /// Of the `ignored`, the announcements sent to a broadcast or multicast
  /// address, which no server answers.
  std::int32_t ignored_not_unicast = 0;
  /// With a key: of the `ignored`, the announcements without its hash.
  std::optional<std::int32_t> ignored_unauthenticated{};
  /// The announcement asked for the queueing delay in its result.
  bool delay_asked = false;
  /// Where the announcement offered its send times and lumorx asked for
  /// them (--reply): the queueing delay of the burst, as far as they came.
  std::optional<DelayFigures> queueing_delay{};

  std::int64_t expected() const { return expected_of(announced); }
  std::int64_t lost() const { return lost_of(announced, result); }
};

}  // namespace lumo
