/*
 * Joins arrivals to send stamps and turns the time differences into delays relative to the
 * fastest. The stamps are first grouped by thread and sorted, since the search for the one
 * covering a packet relies on that order. The arrivals are then taken in the order given, which
 * decides what counts as a copy and which belong to one train. summarize_delays works on such a
 * list of delays separately.
 */
#include "common/queueing_delay.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace lumo {
namespace {

// The stamps of one thread, in the order of their first packet.
struct ThreadSends {
  std::vector<SendStamp> stamps;

  const SendStamp* covering(std::int32_t packet) const {
    // Finds the first stamp that starts after the packet; without overlaps, only the one before it
    // can cover the packet. With stamps for 0 to 3 and 6 to 7, packet 5 leads to the first, which
    // ends too early, so the result is nullptr.
    auto after =
        std::upper_bound(stamps.begin(), stamps.end(), packet,
                         [](std::int32_t p, const SendStamp& s) { return p < s.first_packet; });
    if (after == stamps.begin()) return nullptr;
    const SendStamp& stamp = *(after - 1);
    return packet < stamp.first_packet + stamp.count ? &stamp : nullptr;
  }
};

// The casts to 32 bits keep a negative packet from spreading its sign over the thread's half:
// thread 0, packet -1 gives 0x00000000FFFFFFFF.
std::uint64_t pair_key(std::int32_t thread, std::int32_t packet) {
  return std::uint64_t{static_cast<std::uint32_t>(thread)} << 32 |
         static_cast<std::uint32_t>(packet);
}

}  // namespace

QueueingDelays queueing_delays(std::span<const SendStamp> sends,
                               std::span<const ArrivalStamp> arrivals) {
  std::vector<ThreadSends> by_thread;
  for (const SendStamp& stamp : sends) {
    // A negative thread cannot index the vector, and an empty stamp covers nothing.
    if (stamp.thread < 0 || stamp.count < 1) continue;
    if (static_cast<std::size_t>(stamp.thread) >= by_thread.size()) {
      by_thread.resize(static_cast<std::size_t>(stamp.thread) + 1);
    }
    by_thread[static_cast<std::size_t>(stamp.thread)].stamps.push_back(stamp);
  }
  for (ThreadSends& thread : by_thread) {
    std::sort(
        thread.stamps.begin(), thread.stamps.end(),
        [](const SendStamp& a, const SendStamp& b) { return a.first_packet < b.first_packet; });
  }
  QueueingDelays found;
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(arrivals.size());
  std::vector<std::int64_t> raw;
  raw.reserve(arrivals.size());
  // The arrival time and read of the unit being joined: a train read and
  // noted as one arrival gives one delay, from its first datagram's send
  // time.
  std::optional<std::pair<std::int64_t, std::uint32_t>> unit_arrival;
  for (const ArrivalStamp& arrival : arrivals) {
    // Checked before the join, so a second arrival of a datagram without a stamp is a copy, not
    // another unjoined one.
    if (!seen.insert(pair_key(arrival.thread, arrival.packet)).second) {
      ++found.copies;
      continue;
    }
    const SendStamp* sent =
        arrival.thread >= 0 && static_cast<std::size_t>(arrival.thread) < by_thread.size()
            ? by_thread[static_cast<std::size_t>(arrival.thread)].covering(arrival.packet)
            : nullptr;
    if (sent == nullptr) {
      ++found.unjoined;
      continue;
    }
    ++found.joined;
    const std::pair<std::int64_t, std::uint32_t> unit{arrival.nanoseconds, arrival.read};
    // Time and read must both match the last joined arrival's. The datagram is already counted in
    // `joined`, which can therefore exceed the number of delays.
    if (unit_arrival == unit) {
      found.rx_coalesced = true;
      continue;
    }
    unit_arrival = unit;
    raw.push_back(arrival.nanoseconds - sent->nanoseconds);
    // Unknown waits are left out, so positions here need not match those in `delays`.
    if (sent->host_queued >= 0) found.host_delays.push_back(sent->host_queued);
  }
  if (!raw.empty()) {
    const std::int64_t least = *std::min_element(raw.begin(), raw.end());
    for (std::int64_t& delay : raw) delay -= least;
  }
  found.delays = std::move(raw);
  return found;
}

std::optional<DelaySummary> summarize_delays(std::vector<std::int64_t> delays) {
  if (delays.empty()) return std::nullopt;
  std::sort(delays.begin(), delays.end());
  const auto rank = [&](double share) {
    // The rank counts from 1: of 4 delays, p90 gives 3.6, rounded up to 4, hence index 3.
    const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(delays.size())));
    return static_cast<double>(delays[std::clamp<std::size_t>(at, 1, delays.size()) - 1]) / 1e9;
  };
  return DelaySummary{rank(0.50), rank(0.90), rank(0.99), static_cast<double>(delays.back()) / 1e9,
                      static_cast<std::int64_t>(delays.size())};
}

}  // namespace lumo
