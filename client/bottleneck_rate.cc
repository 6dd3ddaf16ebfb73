#include "client/bottleneck_rate.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "client/sweep_report.h"

namespace lumo {

std::optional<double> rate_by_slope(std::span<const Arrivals> busy) {
  // Evenly chosen, at most this many: the pairs grow as their square.
  constexpr std::size_t most = 1000;
  std::vector<Arrivals> trials;
  const std::size_t step = busy.size() / most + 1;
  trials.reserve(busy.size() / step + 1);
  for (std::size_t i = 0; i < busy.size(); i += step) trials.push_back(busy[i]);
  // Pairs are chosen by what arrived, which is counted exactly, not by the
  // spread, which is measured: a choice by the measured spread would favour
  // the pairs whose error widened it, and so lower the slope.
  std::sort(trials.begin(), trials.end(),
            [](const Arrivals& a, const Arrivals& b) { return a.received < b.received; });
  std::vector<double> slopes;
  slopes.reserve(trials.size() * trials.size() / 2);
  for (std::size_t j = 0; j < trials.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      const double more = trials[j].received - trials[i].received;
      const double apart = trials[j].spread_seconds - trials[i].spread_seconds;
      if (more < 0.1 * trials[j].received || apart <= 0) continue;
      slopes.push_back(more / apart);
    }
  }
  if (slopes.empty()) return std::nullopt;
  return spread_of(std::move(slopes)).median;
}

}  // namespace lumo
