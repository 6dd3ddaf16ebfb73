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
  /// How many datagrams the queue took in and never passed on, where that
  /// is more than `entries` can hold: a refusal that the system tells a
  /// sender of without counting it among the queue's drops hides an unseen
  /// drop from `entries`.
  std::int64_t kept_back = 0;
};

/// How one burst went into the device's queue, as its senders saw it.
struct BurstSends {
  /// The burst's datagrams, the announcement included.
  std::int64_t datagrams = 0;
  /// Those the system took (each once, whatever it refused before).
  std::int64_t accepted = 0;
  /// The entries the system refused and told a sender of.
  std::int64_t refused = 0;
  /// The most datagrams one entry held.
  int datagrams_per_entry = 1;
};

/// The drops between `before` and `after` on one device beyond those told
/// to the senders, or nothing where none rose.
std::optional<SenderHostDrops> sender_host_drops(const LinkCounters& before,
                                                 const LinkCounters& after,
                                                 const BurstSends& sends);

/// The line on standard error that names them.
std::string sender_host_drops_line(const SenderHostDrops& drops, const std::string& name);

}  // namespace lumo
