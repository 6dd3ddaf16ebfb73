// The pause before a search's next trial. Each trial must find the path at
// rest, as the first did: its queues drained, which a result already
// waits for (it comes only once the burst has arrived, or once lumorx has
// waited its idle time), and a shaper's bucket full again, which nothing
// waits for. A bucket refills at the shaper's rate; a trial that ran its
// queue dry emptied it.
#pragma once

#include <chrono>
#include <optional>

#include "client/sweep.h"

namespace lumo {

/// The least pause between two trials of a search without --gap.
inline constexpr std::chrono::milliseconds LEAST_TRIAL_REST{20};

/// The pause after `last` (nothing: its result did not come): `fixed`
/// where --gap gave one; else twice what a whole trial's arrival spread
/// took beyond its send time, and at least LEAST_TRIAL_REST. A bucket of B
/// datagrams lets them through at once, so a whole burst of N > B spread
/// over (N - B) / rate: twice that refills a bucket of up to two thirds of
/// the burst, and the least pause one of 20 ms at the rate (25 kB at 10
/// Mbit/s). A burst that arrived as fast as it was sent met no slower hop:
/// the least pause is enough. A lossy trial's
/// result came only after lumorx's idle time, during which the bucket
/// refilled.
std::chrono::milliseconds rest_after(const std::optional<Trial>& last,
                                     std::optional<std::chrono::milliseconds> fixed);

}  // namespace lumo
