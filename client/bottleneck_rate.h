// A bottleneck's rate from the arrivals of trials that kept it busy. A
// shaper lets its bucket's worth through at once and the rest at its rate,
// so such a trial's arrivals lie on one line: received = bucket + 1 + rate x
// spread. Each trial's own (received - 1) / spread counts the bucket as
// forwarded at the rate; the slope between two trials does not.
#pragma once

#include <optional>
#include <span>

namespace lumo {

/// How many datagrams of one trial arrived, over what spread of time.
struct Arrivals {
  double received = 0;
  double spread_seconds = 0;
};

/// The slope of received against spread over `busy`: the median of the
/// slopes between two trials of which one received at least a tenth more
/// (a Theil-Sen estimate, which a few trials off the line do not move).
/// Nothing where no two differ so.
std::optional<double> rate_by_slope(std::span<const Arrivals> busy);

}  // namespace lumo
