// What a reading phase found: the counts of each datagram it judged, and
// the phase's own figures beside them.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lumo {

/// The most hosts other than the announcer that a phase tells apart.
inline constexpr std::size_t MAX_OTHER_HOSTS = 16;

/// The counts that judging each datagram adds to; the reading phase keeps
/// them apart from the rest of its result while it runs.
struct DatagramTally {
  std::int32_t iterations = 0;
  /// Accepted test datagrams, each (thread, packet) pair counted once.
  std::int32_t received = 0;
  /// Accepted test datagrams whose pair had been counted already.
  std::int32_t copies = 0;
  /// Datagrams read that were not acceptable test datagrams.
  std::int32_t rejected = 0;
  /// Accepted datagrams whose packet number lay below the highest already
  /// seen from their thread.
  std::int32_t reordered = 0;
  /// The bytes of the accepted test datagrams counted in `received`, and
  /// the largest of them.
  std::int64_t accepted_bytes = 0;
  std::int32_t datagram_size = 0;
  /// Accepted test datagrams from a host other than the announcer's
  /// (counted, or rejected with only_announcer).
  std::int32_t from_other_hosts = 0;
  /// Datagrams from hosts the allow list leaves out, which counted for
  /// nothing and, like copies, took no iteration for up to threads x
  /// packets of them.
  std::int32_t ignored = 0;

  /// Counts `count` new test datagrams of `size` bytes, each taking its
  /// iteration.
  void count_received(std::int32_t count, std::int32_t size) {
    received += count;
    iterations += count;
    accepted_bytes += std::int64_t{count} * size;
    if (count > 0) datagram_size = std::max(datagram_size, size);
  }
};

struct PhaseResult : DatagramTally {
  /// Waits that timed out or failed, and reads that failed.
  std::int32_t timeouts = 0;
  /// The datagrams counted in `received` by the TOS byte or traffic class
  /// they arrived with, where the socket tells it.
  std::array<std::int32_t, 256> by_traffic_class{};
  /// How many hosts other than the announcer's sent accepted test
  /// datagrams (at most MAX_OTHER_HOSTS are told apart).
  std::int32_t other_hosts = 0;
  /// Where the loop records times: the whole phase, and from the arrival
  /// of its first accepted test datagram to that of its last (as the system
  /// noted them where the socket notes arrival times, else as read).
  std::chrono::steady_clock::duration duration{};
  std::chrono::steady_clock::duration arrival{};
  /// What `arrival` was taken from, for a phase that several readers share:
  /// when the first and last accepted test datagram arrived (zero where the
  /// socket notes no arrival times) and were read.
  std::chrono::nanoseconds first_arrival{};
  std::chrono::nanoseconds last_arrival{};
  std::chrono::steady_clock::time_point first_read{};
  std::chrono::steady_clock::time_point last_read{};
  /// The phase ended early because a stop was requested.
  bool stopped = false;
  /// The phase ended early because nothing arrived for the idle time.
  bool idled = false;
  /// It ended so before a single test datagram was accepted: its
  /// announcement brought no burst.
  bool no_burst = false;
};

/// From the arrival of the first accepted test datagram of `result` to that
/// of its last: as the system noted them where it did, else as read.
inline std::chrono::steady_clock::duration arrival_spread(const PhaseResult& result) {
  if (result.first_arrival.count() != 0 && result.last_arrival.count() != 0) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::max(result.last_arrival - result.first_arrival, std::chrono::nanoseconds{0}));
  }
  return result.last_read - result.first_read;
}

}  // namespace lumo
