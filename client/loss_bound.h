// Random loss as a binomial draw: how much a burst of n datagrams loses at
// random at a given rate, and what a count of losses says of the rate. The
// search uses both to tell a full queue's loss from the path's random loss.
#pragma once

#include <cstdint>

namespace lumo {

/// The confidence of the bound on a random loss rate the search gives.
inline constexpr double LOSS_BOUND_CONFIDENCE = 0.95;

/// The quantile of random loss beyond which a burst's loss is a queue's.
inline constexpr double RANDOM_LOSS_QUANTILE = 0.999;

/// The most datagrams of a burst of `datagrams` that loss at random at
/// `rate` loses, at `quantile` (the binomial quantile): a burst that lost
/// more lost to something else.
std::int64_t random_loss_most(std::int64_t datagrams, double rate, double quantile);

/// The upper bound, at `confidence`, on the loss rate of a path that lost
/// `lost` of `sent` datagrams at random (Clopper and Pearson's): 1 where
/// nothing was sent.
double loss_rate_bound(std::int64_t sent, std::int64_t lost, double confidence);

}  // namespace lumo
