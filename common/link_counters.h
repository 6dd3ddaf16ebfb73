// What a host's interface and its queues dropped: the kernel's own counters
// of one device, read before and after a burst or a phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/socket_address.h"

namespace lumo {

/// The drop counters of one network device, as the system keeps them. Each
/// counts the device's traffic, not one program's.
struct LinkCounters {
  std::string device;
  int index = 0;
  /// The driver's kind where the device is a virtual one ("veth", ...),
  /// else empty.
  std::string kind;
  /// Entries that the device's egress queueing (its root qdisc and,
  /// through it, every class and leaf below) and its ingress or clsact
  /// qdisc dropped. An entry is a datagram or a train of them.
  std::uint64_t egress_qdisc_drops = 0;
  std::uint64_t ingress_qdisc_drops = 0;
  /// Datagrams the egress queueing still holds.
  std::uint64_t egress_backlog = 0;
  /// Datagrams the egress queueing has handed to the device (a train
  /// counted as its datagrams).
  std::uint64_t egress_qdisc_sent = 0;
  /// The device's own counters: what it could not send, what it dropped on
  /// receipt, and what its receive ring missed or overran.
  std::uint64_t tx_dropped = 0;
  std::uint64_t rx_dropped = 0;
  std::uint64_t rx_missed_errors = 0;
  std::uint64_t rx_fifo_errors = 0;
};

/// What a counter rose by from `before` to `after` (0 where it was reset).
inline std::uint64_t counter_rise(std::uint64_t before, std::uint64_t after) {
  return after > before ? after - before : 0;
}

/// The index of the device by which this host sends to `to` (from `from`
/// where it is an address, else from the address the system picks), or
/// nothing where the system does not tell.
std::optional<int> route_device(const SocketAddress& to, const SocketAddress& from);

/// The counters of device `index` now, or nothing where the system does not
/// tell.
std::optional<LinkCounters> read_link_counters(int index);

/// The counters of every device of this network namespace now, or none
/// where the system does not tell.
std::vector<LinkCounters> read_every_link_counters();

/// What one CPU's input backlog (the queue between a device and the
/// protocols) has dropped since the host started.
struct BacklogDrops {
  int cpu = 0;
  std::uint64_t dropped = 0;

  bool operator==(const BacklogDrops&) const = default;
};

/// The backlog drops of every CPU, or nothing where the system does not
/// tell.
std::optional<std::vector<BacklogDrops>> read_backlog_drops();

}  // namespace lumo
