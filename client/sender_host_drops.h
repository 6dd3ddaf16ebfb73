// What this host's own queues dropped of a burst without telling the
// senders: the kernel's counters of the device the route to the server
// leaves by, read before the burst and once it has left the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/link_counters.h"

namespace lumo {

/// The drops on this host's sending device during one burst beyond those a
/// send was told of (and that therefore went again).
struct SenderHostDrops {
  std::string device;
  /// Queue entries dropped: each a datagram, or a train of up to
  /// `datagrams_per_entry` of them.
  std::uint64_t entries = 0;
  /// Datagrams of this burst that can have been among them: the counters
  /// are the device's, so they can include other traffic.
  std::int64_t at_most = 0;
};

/// The drops between `before` and `after` on one device, less the
/// `refused` entries that the senders were told of, or nothing where none
/// rose. A burst of `datagrams` (the announcement included) sent in entries
/// of at most `datagrams_per_entry`.
std::optional<SenderHostDrops> sender_host_drops(const LinkCounters& before,
                                                 const LinkCounters& after, std::int64_t refused,
                                                 int datagrams_per_entry, std::int64_t datagrams);

/// The line on standard error that names them.
std::string sender_host_drops_line(const SenderHostDrops& drops, const std::string& name);

}  // namespace lumo
