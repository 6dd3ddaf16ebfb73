#include "client/result_deadline.h"

#include <algorithm>
#include <cstddef>

namespace lumo {

std::chrono::milliseconds result_deadline(std::optional<std::chrono::milliseconds> longest_delay,
                                          int missed, std::chrono::milliseconds limit) {
  if (!longest_delay) return limit;
  std::chrono::milliseconds wait = std::max(4 * *longest_delay, LEAST_RESULT_WAIT);
  for (int i = 0; i < missed && wait < limit; ++i) wait *= 2;
  return std::min(wait, limit);
}

int retry_budget(std::size_t trials) { return std::max(5, static_cast<int>(trials / 10)); }

}  // namespace lumo
