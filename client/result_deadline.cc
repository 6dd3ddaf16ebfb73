#include "client/result_deadline.h"

#include <algorithm>

namespace lumo {
namespace {

std::chrono::milliseconds longer(std::optional<std::chrono::milliseconds> longest,
                                 std::chrono::milliseconds delay) {
  return std::max(longest.value_or(delay), delay);
}

}  // namespace

void ResultDelays::add(std::int32_t packets, bool lossy, std::chrono::milliseconds delay) {
  if (lossy) {
    lossy_ = longer(lossy_, delay);
    least_lossy_ = std::min(least_lossy_.value_or(packets), packets);
  } else {
    whole_ = longer(whole_, delay);
    largest_whole_ = std::max(largest_whole_, packets);
  }
}

std::chrono::milliseconds ResultDelays::deadline(std::int32_t packets, int missed,
                                                 std::chrono::milliseconds limit) const {
  if (!whole_ && !lossy_) return limit;
  // Near the least burst that lost, a burst may lose one time and not the
  // next: the bottleneck's queue is not always as empty when it comes.
  const bool whole_expected =
      whole_ && packets <= largest_whole_ && (!least_lossy_ || packets <= *least_lossy_ * 3 / 4);
  const std::chrono::milliseconds expected =
      whole_expected ? *whole_ : std::max(whole_.value_or(*lossy_), lossy_.value_or(*whole_));
  std::chrono::milliseconds wait = expected * 5 / 4 + RESULT_WAIT_SLACK;
  if (!whole_expected && !lossy_) wait = std::max(wait, FIRST_LOSSY_WAIT);
  for (int i = 0; i < missed && wait < limit; ++i) wait *= 2;
  return std::min(wait, limit);
}

int retry_budget(std::size_t trials) { return std::max(5, static_cast<int>(trials / 10)); }

}  // namespace lumo
