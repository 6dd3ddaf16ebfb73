#include "client/sweep.h"

#include <algorithm>

namespace lumo {
namespace {

// Whether `trial` ends the search, and why.
std::optional<SweepEnd> end_of(const std::optional<Trial>& trial) {
  if (!trial) return SweepEnd::no_result;
  if (trial->receiver_drops > 0 || trial->receiver_below_socket > 0) {
    return SweepEnd::receiver_host_drops;
  }
  if (trial->unsent > 0 || trial->sender_host_drops > 0) return SweepEnd::sender_host_drops;
  return std::nullopt;
}

}  // namespace

Sweep sweep(int repeats, std::int32_t least, std::int32_t most, const RunTrial& run) {
  Sweep found;
  found.searches_asked = repeats;
  // One trial: whether it was whole, or nothing when the search ends.
  int search = 0;
  const auto whole = [&](std::int32_t packets) -> std::optional<bool> {
    // A result lost on the way (results cross the path under test) costs
    // the trial, not the search: it goes again.
    std::optional<Trial> trial = run(packets, search);
    for (int again = 0; !trial && again < TRIAL_RETRIES; ++again) {
      ++found.trials_repeated;
      trial = run(packets, search);
    }
    if (trial) {
      found.trials.push_back(*trial);
      found.results_came = true;
    }
    if (const std::optional<SweepEnd> end = end_of(trial)) {
      found.end = *end;
      return std::nullopt;
    }
    return trial->whole();
  };
  for (search = 1; search <= repeats; ++search) {
    // lossy is the first burst known to lose; whole_packets the last known
    // whole (least - 1 stands for "none yet").
    std::int32_t whole_packets = least - 1;
    std::optional<std::int32_t> lossy;
    for (std::int32_t packets = least; !lossy;) {
      const std::optional<bool> was_whole = whole(packets);
      if (!was_whole) return found;
      if (!*was_whole) {
        lossy = packets;
      } else {
        whole_packets = packets;
        if (packets == most) break;
        packets =
            static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{packets} * 2, most));
      }
    }
    if (!lossy) {
      found.never_lost = true;
    } else {
      while (*lossy - whole_packets > 1) {
        const std::int32_t middle = whole_packets + (*lossy - whole_packets) / 2;
        const std::optional<bool> was_whole = whole(middle);
        if (!was_whole) return found;
        (*was_whole ? whole_packets : *lossy) = middle;
      }
    }
    found.largest_whole.push_back(std::max(whole_packets, std::int32_t{0}));
  }
  return found;
}

}  // namespace lumo
