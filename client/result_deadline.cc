/*
 * Derives the wait for a trial's result from the longest delay seen so far, and the number of
 * retries from the trials run.
 */
#include "client/result_deadline.h"

#include <algorithm>

namespace lumo {

void ResultDelays::add(bool lossy, std::chrono::milliseconds delay) {
  longest_ = std::max(longest_.value_or(delay), delay);
  lossy_came_ = lossy_came_ || lossy;
}

std::chrono::milliseconds ResultDelays::deadline(int missed,
                                                 std::chrono::milliseconds limit) const {
  if (!longest_) return limit;
  std::chrono::milliseconds wait = *longest_ * 5 / 4 + RESULT_WAIT_SLACK;
  if (!lossy_came_) wait = std::max(wait, FIRST_LOSSY_WAIT);
  // Stopping at the limit keeps a large `missed` from overflowing the doubled wait; 430 ms after
  // two misses gives 1720 ms.
  for (int i = 0; i < missed && wait < limit; ++i) wait *= 2;
  return std::min(wait, limit);
}

int retry_budget(std::size_t trials) { return std::max(5, static_cast<int>(trials / 10)); }

}  // namespace lumo
