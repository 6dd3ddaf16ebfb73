#include "client/sender_host_drops.h"

#include <algorithm>
#include <cstdio>

namespace lumo {
namespace {

std::uint64_t at_least_zero(std::int64_t value) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

// What the queue took in of the burst and neither passed on nor holds, or 0
// where its counters cannot tell: while it still holds entries (a train's
// datagrams are not told apart there) or where it dropped nothing at all.
std::uint64_t kept_in_queue(const LinkCounters& before, const LinkCounters& after,
                            const BurstSends& sends, std::uint64_t queue_drops) {
  if (queue_drops == 0 || after.egress_backlog > 0) return 0;
  // What it held before the burst left with the burst's; it is not the
  // burst's.
  const std::uint64_t sent = counter_rise(before.egress_qdisc_sent, after.egress_qdisc_sent);
  const std::uint64_t passed = sent > before.egress_backlog ? sent - before.egress_backlog : 0;
  const std::uint64_t accepted = at_least_zero(sends.accepted);
  return accepted > passed ? accepted - passed : 0;
}

}  // namespace

std::optional<SenderHostDrops> sender_host_drops(const LinkCounters& before,
                                                 const LinkCounters& after,
                                                 const BurstSends& sends) {
  // A veth counts what its peer's input turned away as its own tx_dropped:
  // those are the receiving side's drops, which it names, not this host's.
  const std::uint64_t device_dropped =
      after.kind == "veth" ? 0 : counter_rise(before.tx_dropped, after.tx_dropped);
  const std::uint64_t queue_drops =
      counter_rise(before.egress_qdisc_drops, after.egress_qdisc_drops);
  const std::uint64_t dropped = queue_drops + device_dropped;
  const std::uint64_t told = at_least_zero(sends.refused);
  const std::uint64_t per_entry = at_least_zero(std::max(sends.datagrams_per_entry, 1));
  const std::uint64_t entries = dropped > told ? dropped - told : 0;
  // The queue's sent count says the same without the refusals, so it also
  // sees the unseen drops that a refusal not counted as a drop would hide;
  // other traffic through the queue can only make it smaller.
  const std::uint64_t kept =
      std::min(kept_in_queue(before, after, sends, queue_drops), queue_drops * per_entry);
  const std::uint64_t by_entries = entries * per_entry;
  const std::uint64_t by_sent = kept + device_dropped * per_entry;
  const std::uint64_t named = std::max(by_entries, by_sent);
  if (named == 0) return std::nullopt;
  SenderHostDrops drops;
  drops.device = after.device;
  drops.entries = entries;
  drops.at_most = static_cast<std::int64_t>(std::min(named, at_least_zero(sends.datagrams)));
  if (by_sent > by_entries) {
    drops.kept_back = static_cast<std::int64_t>(std::min(kept, at_least_zero(sends.datagrams)));
  }
  return drops;
}

std::string sender_host_drops_line(const SenderHostDrops& drops, const std::string& name) {
  char kept[160] = "";
  if (drops.kept_back > 0) {
    std::snprintf(kept, sizeof kept, ", and %lld datagrams that it took in and never passed on",
                  static_cast<long long>(drops.kept_back));
  }
  char line[800];
  std::snprintf(line, sizeof line,
                "%s: this host's own queues on %s dropped up to %lld datagrams of this burst "
                "(%llu queue entries that no send was told of%s; the counters are the device's): "
                "that loss is this host's, not the path's. Send with fewer threads or a smaller "
                "--size, or give %s a larger queue (tc, txqueuelen)\n",
                name.c_str(), drops.device.c_str(), static_cast<long long>(drops.at_most),
                static_cast<unsigned long long>(drops.entries), kept, drops.device.c_str());
  return line;
}

}  // namespace lumo
