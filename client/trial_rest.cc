#include "client/trial_rest.h"

#include <algorithm>
#include <cmath>

namespace lumo {

std::chrono::milliseconds rest_after(const std::optional<Trial>& last,
                                     std::optional<std::chrono::milliseconds> fixed) {
  if (fixed) return *fixed;
  if (!last || !last->whole() || !(last->spread_seconds > 0)) return LEAST_TRIAL_REST;
  // What the bottleneck held the burst back beyond its own sending: a burst
  // that arrived as fast as it left found no slower hop, whose bucket it
  // could have emptied.
  const double held = last->spread_seconds - std::max(last->send_seconds, 0.0);
  const double twice_ms = std::ceil(2000 * std::max(held, 0.0));
  // A spread beyond an hour is no burst's; the rest stays within one.
  const auto rest = std::chrono::milliseconds{static_cast<long long>(std::min(twice_ms, 3.6e6))};
  return std::max(rest, LEAST_TRIAL_REST);
}

}  // namespace lumo
