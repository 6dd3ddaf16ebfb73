// What the receiving host dropped below lumorx's socket during a
// measurement: the receive ring and counters of the device the announcement
// came in by, its ingress qdisc, and each CPU's input backlog, read where
// the previous phase ended and where this one ends. These drops never reach
// a socket's own count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/link_counters.h"

namespace lumo {

/// The counters as read at one moment; either part may be unknown.
struct BelowSocketReading {
  std::optional<LinkCounters> device;
  std::optional<std::vector<BacklogDrops>> backlog;
};

/// Reads them now, for the device with index `device` (0: none known).
BelowSocketReading read_below_socket(int device);

/// The counters of every device and the backlogs, as read at one moment:
/// read where a phase ends (and at start-up), they are the end of that
/// phase and the start of the next, so that what the host drops of a burst
/// before lumorx wakes for its announcement is that phase's too.
struct BelowSocketSnapshot {
  std::vector<LinkCounters> devices;
  std::optional<std::vector<BacklogDrops>> backlog;

  /// The reading of device `device` in it; nothing for the device where
  /// the snapshot does not hold it.
  BelowSocketReading of(int device) const;
};

/// Reads every device's counters and the backlogs now.
BelowSocketSnapshot read_below_socket_everywhere();

/// The reading of device `device` in `snapshot`, or read now where the
/// snapshot does not hold the device (one that came since).
BelowSocketReading reading_of(int device, const BelowSocketSnapshot& snapshot);

/// What rose between two readings, by place. The counters are the host's:
/// they count other traffic too, so each is at most what the measurement
/// lost there.
struct BelowSocketDrops {
  std::string device;
  /// The device's receive ring overran or missed (rx_missed_errors and
  /// rx_fifo_errors).
  std::uint64_t ring = 0;
  /// The device dropped on receipt, apart from what the backlog dropped
  /// (which the device counts too).
  std::uint64_t device_dropped = 0;
  /// Its ingress or clsact qdisc (a policer) dropped.
  std::uint64_t ingress = 0;
  /// The CPUs whose backlog dropped, and how many.
  std::vector<BacklogDrops> backlog;

  /// The most datagrams of the measurement these can be.
  std::uint64_t at_most() const;
};

/// The drops between `before` and `after`, or nothing where the device's
/// counters could not be read at both.
std::optional<BelowSocketDrops> below_socket_drops(const BelowSocketReading& before,
                                                   const BelowSocketReading& after);

/// The note after the counts where any rose, with its line feed; empty
/// where none did.
std::string below_socket_note(const BelowSocketDrops& drops);

}  // namespace lumo
