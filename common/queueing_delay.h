// The queueing delay a burst met, datagram by datagram: each datagram's
// arrival time on the receiving host less the time its sender handed it to
// the stack, less the least of these over the burst. The two hosts' clocks
// differ by an unknown offset, which the least takes out; what is left is
// the delay beyond the fastest datagram's, the queues' time.
//
// A sender that hands the stack a train notes one time for the whole
// train; a receiver whose stack merges a train into one read notes one
// arrival for it. Both are joined as what they are, never spread over the
// datagrams as if each had its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumo {

/// When the sender handed datagrams `first_packet` to `first_packet` +
/// `count` - 1 of `thread` to its stack, in nanoseconds of its clock, and
/// how long they then waited in its own host's queue before the device took
/// them (-1 where unknown).
struct SendStamp {
  std::int32_t thread = 0;
  std::int32_t first_packet = 0;
  std::int32_t count = 1;
  std::int64_t nanoseconds = 0;
  std::int64_t host_queued = -1;
  friend bool operator==(const SendStamp&, const SendStamp&) = default;
};

/// When datagram `packet` of `thread` arrived, in nanoseconds of the
/// receiver's clock, in the order of arrival, and which read of the
/// receiver's it came in: a train that the stack handed over in one read
/// has one time for all its datagrams.
struct ArrivalStamp {
  std::int32_t thread = 0;
  std::int32_t packet = 0;
  std::int64_t nanoseconds = 0;
  std::uint32_t read = 0;
};

/// The delays of one burst.
struct QueueingDelays {
  /// The relative delay of each joined arrival, in nanoseconds, in the
  /// order of arrival: one for each datagram, or, where the arrivals of a
  /// train were noted as one (`rx_coalesced`), one for each such train.
  std::vector<std::int64_t> delays;
  /// Of these, the part spent in the sending host's own queue, for each
  /// one where its sender knew it, in nanoseconds.
  std::vector<std::int64_t> host_delays;
  /// Arrivals with a send time, and without one (its stamp was lost, or
  /// the arrival names no datagram sent); copies after the first arrival
  /// of a datagram count in neither.
  std::int64_t joined = 0;
  std::int64_t unjoined = 0;
  std::int64_t copies = 0;
  /// Whether consecutive arrivals of one read shared one time, as a stack
  /// that merges a train notes it: the delays are then per train.
  bool rx_coalesced = false;
};

/// Joins each arrival to the send stamp that covers it (`sends` in any
/// order, none overlapping another of the same thread).
QueueingDelays queueing_delays(std::span<const SendStamp> sends,
                               std::span<const ArrivalStamp> arrivals);

/// A distribution's figures, in seconds.
struct DelaySummary {
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;
  std::int64_t count = 0;
  bool operator==(const DelaySummary&) const = default;
};

/// The figures of `delays` (nanoseconds), nearest-rank percentiles;
/// nothing for none.
std::optional<DelaySummary> summarize_delays(std::vector<std::int64_t> delays);

}  // namespace lumo
