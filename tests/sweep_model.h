// A model of a shaped path for the tests of the search's figures: a
// bottleneck behind a buffer, fed by a sender of a given pace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "client/sweep.h"

namespace lumo::testing {

// A shaped path: a bottleneck of `rate` datagrams a second behind a buffer
// of `buffer` datagrams, fed by a sender of `send_rate` datagrams a second;
// the shaper's bucket lets `bucket` datagrams through at once.
inline Trial shaped_trial(std::int32_t threads, std::int32_t packets, double rate, double buffer,
                          double send_rate, double bucket = 0) {
  Trial trial{threads, packets};
  const auto sent = static_cast<double>(trial.expected());
  trial.send_seconds = sent / send_rate;
  const double absorbed =
      std::max(buffer + bucket + trial.send_seconds * rate, std::min(sent, buffer + bucket));
  trial.received = static_cast<std::int32_t>(std::min(sent, absorbed));
  trial.spread_seconds = (trial.received - 1 - std::min<double>(bucket, trial.received - 1)) / rate;
  if (trial.spread_seconds == 0) trial.spread_seconds = (trial.received - 1) / send_rate;
  return trial;
}

// Three searches with 10 threads across such a path.
inline Sweep shaped_sweep(double rate, double buffer, double send_rate) {
  return sweep(3, 1, 10'000, [&](std::int32_t packets, int) {
    return std::optional(shaped_trial(10, packets, rate, buffer, send_rate));
  });
}

}  // namespace lumo::testing
