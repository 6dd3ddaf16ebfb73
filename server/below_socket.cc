/*
 * Turns drop counters read at two moments into how many datagrams the host lost below the socket,
 * and into a sentence saying where. A reading pairs one device's counters with the backlogs of the
 * CPUs; it is cut from a snapshot of the devices or, where that lacks the device, read afresh.
 * below_socket_drops() takes two readings of the same device and splits the rises by place, and
 * below_socket_note() words the result.
 */
#include "server/below_socket.h"

#include <algorithm>

namespace lumo {
namespace {

std::string count_of(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Without a device index the device part stays empty, and below_socket_drops() then gives nothing
// for this reading, whatever the backlogs say.
BelowSocketReading read_below_socket(int device) {
  BelowSocketReading reading;
  if (device > 0) reading.device = read_link_counters(device);
  reading.backlog = read_backlog_drops();
  return reading;
}

BelowSocketReading BelowSocketSnapshot::of(int device) const {
  BelowSocketReading reading;
  for (const LinkCounters& counters : devices) {
    if (counters.index == device) reading.device = counters;
  }
  reading.backlog = backlog;
  return reading;
}

BelowSocketSnapshot read_below_socket_everywhere() {
  return {read_every_link_counters(), read_backlog_drops()};
}

BelowSocketReading reading_of(int device, const BelowSocketSnapshot& snapshot) {
  BelowSocketReading reading = snapshot.of(device);
  // The fresh reading replaces the backlogs as well, so both parts date from the same moment
  // rather than mixing old backlogs with new device counters.
  return reading.device ? reading : read_below_socket(device);
}

// Adding the places counts no drop twice, because below_socket_drops() has already taken the
// backlog's share out of device_dropped.
std::uint64_t BelowSocketDrops::at_most() const {
  std::uint64_t sum = ring + device_dropped + ingress;
  for (const BacklogDrops& cpu : backlog) sum += cpu.dropped;
  return sum;
}

std::optional<BelowSocketDrops> below_socket_drops(const BelowSocketReading& before,
                                                   const BelowSocketReading& after) {
  // Totals of two different devices have no common starting point, so a difference between them
  // would mean nothing.
  if (!before.device || !after.device || before.device->index != after.device->index) {
    return std::nullopt;
  }
  const LinkCounters& first = *before.device;
  const LinkCounters& last = *after.device;
  BelowSocketDrops drops;
  drops.device = last.device;
  drops.ring = counter_rise(first.rx_missed_errors, last.rx_missed_errors) +
               counter_rise(first.rx_fifo_errors, last.rx_fifo_errors);
  drops.ingress = counter_rise(first.ingress_qdisc_drops, last.ingress_qdisc_drops);
  const std::uint64_t dropped = counter_rise(first.rx_dropped, last.rx_dropped);
  // The device counts what the backlog dropped of its traffic as its own
  // drops too: a backlog drop is named as the backlog's, and only as many
  // as the device dropped (the rest were other devices' traffic).
  std::uint64_t in_backlog = 0;
  // With the backlogs unknown at either end, in_backlog stays 0 and the device keeps its whole
  // rise.
  if (before.backlog && after.backlog) {
    for (const BacklogDrops& cpu : *after.backlog) {
      const auto earlier = std::find_if(before.backlog->begin(), before.backlog->end(),
                                        [&](const BacklogDrops& b) { return b.cpu == cpu.cpu; });
      // A CPU absent from the earlier reading is compared with itself, so its total, which cannot
      // be dated, is not taken for a rise.
      const std::uint64_t rose = counter_rise(
          earlier == before.backlog->end() ? cpu.dropped : earlier->dropped, cpu.dropped);
      // Capped by what is left of the device's rise: if the device rose by 10 and CPU 0 by 30, CPU
      // 0 gets 10 and later CPUs get none. The cap also keeps in_backlog from passing `dropped`,
      // so neither unsigned subtraction can wrap.
      const std::uint64_t ours = std::min(rose, dropped - in_backlog);
      if (ours == 0) continue;
      drops.backlog.push_back({cpu.cpu, ours});
      in_backlog += ours;
    }
  }
  drops.device_dropped = dropped - in_backlog;
  return drops;
}

std::string below_socket_note(const BelowSocketDrops& drops) {
  if (drops.at_most() == 0) return "";
  std::vector<std::string> places;
  if (drops.ring > 0) {
    places.push_back(count_of(drops.ring, "datagram", "datagrams") +
                     " in the interface's receive ring (" + drops.device + ")");
  }
  if (drops.device_dropped > 0) {
    places.push_back(count_of(drops.device_dropped, "datagram", "datagrams") + " by the device " +
                     drops.device);
  }
  if (drops.ingress > 0) {
    places.push_back(count_of(drops.ingress, "datagram", "datagrams") +
                     " by the ingress policer of " + drops.device);
  }
  if (drops.backlog.size() == 1) {
    places.push_back(count_of(drops.backlog[0].dropped, "datagram", "datagrams") +
                     " in the backlog of CPU " + std::to_string(drops.backlog[0].cpu));
  } else if (!drops.backlog.empty()) {
    // Several CPUs become one place with their sum, so the list joined below stays short.
    std::uint64_t sum = 0;
    std::string cpus;
    for (const BacklogDrops& cpu : drops.backlog) {
      sum += cpu.dropped;
      cpus += (cpus.empty() ? "" : ", ") + std::to_string(cpu.cpu);
    }
    places.push_back(count_of(sum, "datagram", "datagrams") + " in the backlogs of CPUs " + cpus);
  }
  std::string where;
  // Three places read "a, b and c", two read "a and b"; testing i == 0 first keeps a single place
  // from starting with " and ".
  for (std::size_t i = 0; i < places.size(); ++i) {
    where += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + places[i];
  }
  return "Note: this host dropped up to " + count_of(drops.at_most(), "datagram", "datagrams") +
         " below lumorx's socket during the measurement (" + where +
         "; the counters are the host's, so at most): that loss is this host's, not the "
         "path's\n";
}

}  // namespace lumo
