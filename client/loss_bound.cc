#include "client/loss_bound.h"

#include <algorithm>
#include <cmath>

namespace lumo {
namespace {

// The chance that a binomial draw of `n` at `p` is at most `k`.
double binomial_at_most(std::int64_t n, double p, std::int64_t k) {
  if (k < 0) return 0;
  if (k >= n || p <= 0) return 1;
  if (p >= 1) return 0;
  const double log_p = std::log(p);
  const double log_q = std::log1p(-p);
  const double log_n = std::lgamma(static_cast<double>(n) + 1);
  double sum = 0;
  for (std::int64_t i = 0; i <= k; ++i) {
    const auto x = static_cast<double>(i);
    sum += std::exp(log_n - std::lgamma(x + 1) - std::lgamma(static_cast<double>(n) - x + 1) +
                    x * log_p + (static_cast<double>(n) - x) * log_q);
  }
  return std::min(sum, 1.0);
}

}  // namespace

std::int64_t random_loss_most(std::int64_t datagrams, double rate, double quantile) {
  if (datagrams <= 0 || rate <= 0) return 0;
  if (rate >= 1) return datagrams;
  // Past the mean by steps: the sum runs only as far as the answer.
  const double mean = static_cast<double>(datagrams) * rate;
  std::int64_t k = static_cast<std::int64_t>(mean);
  const double step = std::max(1.0, std::sqrt(mean));
  while (k < datagrams && binomial_at_most(datagrams, rate, k) < quantile) {
    k = std::min<std::int64_t>(datagrams, k + static_cast<std::int64_t>(step));
  }
  // Then back to the least count that reaches the quantile.
  while (k > 0 && binomial_at_most(datagrams, rate, k - 1) >= quantile) --k;
  return k;
}

double loss_rate_bound(std::int64_t sent, std::int64_t lost, double confidence) {
  if (sent <= 0) return 1;
  if (lost >= sent) return 1;
  const double tail = 1 - confidence;
  if (lost <= 0) return 1 - std::pow(tail, 1.0 / static_cast<double>(sent));
  // The rate at which seeing `lost` or fewer is as unlikely as the tail.
  double low = static_cast<double>(lost) / static_cast<double>(sent);
  double high = 1;
  for (int i = 0; i < 60; ++i) {
    const double middle = (low + high) / 2;
    (binomial_at_most(sent, middle, lost) > tail ? low : high) = middle;
  }
  return high;
}

}  // namespace lumo
