// The result that carries the queueing delay back to lumotx, and the longer
// announcement that asks for both.
//
// A lumotx that hands over its send times (lumotx --queueing-delay) sends an
// announcement as long as a question for them, TIMES_SIZE bytes: the
// identified announcement with ASKS_SEND_TIMES, zero-filled (with a key,
// its hash in the last TAG_SIZE bytes), so that lumorx's first question
// holds no more than the announcement did. lumorx answers it with a result
// of DELAY_RESULT_SIZE bytes (with a key, and its hash): the RESULT_SIZE
// bytes of the result,
// then, each a signed 32-bit little-endian integer, the median, 90th and
// 99th percentile and largest relative delay in microseconds (-1 each where
// there are none) and the delays they were reckoned from (one a datagram,
// or a train where a train's arrivals shared one time); the datagrams
// joined to a send time and those without one; the same five of the wait
// in the sender's own queue; the datagrams of the sender's table and how
// many of them came; then the clock (a byte: 0 no figures at all, 1 the
// systems', 2 the sender program's), whether the arrivals of a train shared
// one time (a byte, 0 or 1), and zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/delay_figures.h"
#include "common/keyed_hash.h"
#include "common/result_message.h"
#include "common/times_message.h"

namespace lumo {

inline constexpr std::size_t DELAY_FIELDS_SIZE = 64;
inline constexpr int DELAY_RESULT_SIZE = RESULT_SIZE + static_cast<int>(DELAY_FIELDS_SIZE);

/// The length of the result with the delay, without a key or with one; the
/// announcement that asks for it is at least as long.
constexpr long delay_result_size(bool keyed) {
  return DELAY_RESULT_SIZE + (keyed ? static_cast<long>(TAG_SIZE) : 0);
}

/// The announcement of `message` for the burst `identity` that asks for the
/// send times and the delay, TIMES_SIZE bytes; sealed with `key` where one
/// is shared.
std::vector<std::uint8_t> fill_delay_announcement(const InitialMessage& message,
                                                  std::uint64_t identity,
                                                  std::span<const std::uint8_t> key);

struct DelayResult {
  ResultMessage result;
  /// None where lumorx measured no delay (nothing was received).
  std::optional<DelayFigures> delay;
  bool operator==(const DelayResult&) const = default;
};

/// The datagram of `result` (the times in whole microseconds), sealed with
/// `key` where one is shared.
std::vector<std::uint8_t> fill_delay_result(const DelayResult& result,
                                            std::span<const std::uint8_t> key);

/// Accepts a read of `length` bytes as a result with the delay: exactly
/// delay_result_size() long, with the key's hash where one is shared, a
/// result that check_result() accepts, and figures that can be: none at
/// all, or percentiles in order, counts from 0, no more joined than
/// received, no more of the table received than it had.
std::optional<DelayResult> check_delay_result(long length, const std::uint8_t* bytes,
                                              std::span<const std::uint8_t> key);

}  // namespace lumo
