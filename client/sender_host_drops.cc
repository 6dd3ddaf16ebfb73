#include "client/sender_host_drops.h"

#include <algorithm>
#include <cstdio>

namespace lumo {
std::optional<SenderHostDrops> sender_host_drops(const LinkCounters& before,
                                                 const LinkCounters& after, std::int64_t refused,
                                                 int datagrams_per_entry, std::int64_t datagrams) {
  // A veth counts what its peer's input turned away as its own tx_dropped:
  // those are the receiving side's drops, which it names, not this host's.
  const std::uint64_t device_dropped =
      after.kind == "veth" ? 0 : counter_rise(before.tx_dropped, after.tx_dropped);
  const std::uint64_t dropped =
      counter_rise(before.egress_qdisc_drops, after.egress_qdisc_drops) + device_dropped;
  const auto told = static_cast<std::uint64_t>(std::max<std::int64_t>(refused, 0));
  if (dropped <= told) return std::nullopt;
  SenderHostDrops drops;
  drops.device = after.device;
  drops.entries = dropped - told;
  const std::uint64_t most =
      drops.entries * static_cast<std::uint64_t>(std::max(datagrams_per_entry, 1));
  drops.at_most = static_cast<std::int64_t>(
      std::min(most, static_cast<std::uint64_t>(std::max<std::int64_t>(datagrams, 0))));
  return drops;
}

std::string sender_host_drops_line(const SenderHostDrops& drops, const std::string& name) {
  char line[640];
  std::snprintf(line, sizeof line,
                "%s: this host's own queues on %s dropped up to %lld datagrams of this burst "
                "(%llu queue entries that no send was told of; the counters are the device's): "
                "that loss is this host's, not the path's. Send with fewer threads or a smaller "
                "--size, or give %s a larger queue (tc, txqueuelen)\n",
                name.c_str(), drops.device.c_str(), static_cast<long long>(drops.at_most),
                static_cast<unsigned long long>(drops.entries), drops.device.c_str());
  return line;
}

}  // namespace lumo
