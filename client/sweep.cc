#include "client/sweep.h"

#include <algorithm>

#include "client/loss_bound.h"
#include "client/result_deadline.h"

namespace lumo {
namespace {

// Whether `trial` ends the search, and why.
std::optional<SweepEnd> end_of(const std::optional<Trial>& trial) {
  if (!trial) return SweepEnd::no_result;
  if (trial->receiver_host_dropped()) return SweepEnd::receiver_host_drops;
  if (trial->sender_host_dropped()) return SweepEnd::sender_host_drops;
  return std::nullopt;
}

}  // namespace

Sweep sweep(int repeats, std::int32_t least, std::int32_t most, const RunTrial& run) {
  Sweep found;
  found.searches_asked = repeats;
  // What a trial's loss says: whole, or lost beyond what the path's random
  // loss explains, once that is known.
  const auto explained = [&](const Trial& trial) {
    if (found.random_share <= 0) return trial.whole();
    return trial.expected() - trial.received <=
           random_loss_most(trial.expected(), found.random_share, RANDOM_LOSS_QUANTILE);
  };
  // One trial: whether it was whole, or nothing when the search ends.
  int search = 0;
  const auto whole = [&](std::int32_t packets) -> std::optional<bool> {
    // A result lost on the way (results cross the path under test) costs
    // the trial, not the search: it goes again, within the budget.
    std::optional<Trial> trial = run(packets, search);
    for (int again = 0; !trial && again < retry_budget(found.trials.size()); ++again) {
      ++found.trials_repeated;
      trial = run(packets, search);
    }
    if (trial) {
      trial->search = search;
      trial->small_burst = search == 0;
      found.trials.push_back(*trial);
      found.results_came = true;
    }
    if (const std::optional<SweepEnd> end = end_of(trial)) {
      found.end = *end;
      return std::nullopt;
    }
    return explained(*trial);
  };
  // The searches, numbered from `first`: false where one ended the whole.
  const auto search_all = [&](int first) {
    found.largest_whole.clear();
    found.never_lost = false;
    for (search = first; search < first + repeats; ++search) {
      // lossy is the first burst known to lose; whole_packets the last known
      // whole (least - 1 stands for "none yet").
      std::int32_t whole_packets = least - 1;
      std::optional<std::int32_t> lossy;
      for (std::int32_t packets = least; !lossy;) {
        const std::optional<bool> was_whole = whole(packets);
        if (!was_whole) return false;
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
          if (!was_whole) return false;
          (*was_whole ? whole_packets : *lossy) = middle;
        }
      }
      found.largest_whole.push_back(std::max(whole_packets, std::int32_t{0}));
    }
    return true;
  };
  if (!search_all(1)) return found;
  // Small bursts, far below the buffer the searches found: a queue loses
  // nothing of them, so what they lose the path loses whatever the burst.
  // Sizes of 1 and 4 packets per thread and a quarter of the median largest
  // whole burst, as far as that is room; of each enough bursts to hold
  // SMALL_BURST_DATAGRAMS, within SMALL_BURSTS_MOST.
  std::vector<std::int32_t> largest = found.largest_whole;
  std::sort(largest.begin(), largest.end());
  const std::int32_t median = largest.empty() ? 0 : largest[largest.size() / 2];
  search = 0;
  std::int32_t previous = 0;
  for (const std::int32_t packets : {std::int32_t{1}, std::int32_t{4}, median / 4}) {
    if (packets * 4 > median || packets <= previous) continue;
    previous = packets;
    std::int64_t sent = 0;
    for (int burst = 0; burst < SMALL_BURSTS_MOST && sent < SMALL_BURST_DATAGRAMS; ++burst) {
      const std::size_t before = found.trials.size();
      if (!whole(packets)) return found;
      if (found.trials.size() == before) continue;
      const Trial& small = found.trials.back();
      sent += small.expected();
      found.small_burst_datagrams += small.expected();
      found.small_burst_lost += small.expected() - small.received;
    }
  }
  found.probe_finished = true;
  // Where the small bursts lost at random, the searches stopped at the first
  // burst that random loss touched: they go again, and a burst counts as
  // overflowing the queue only where it lost more than random loss at the
  // rate the small bursts measured explains. A few hundred small datagrams
  // miss a loss of 1% about once in four; where they lost nothing but most
  // searches stopped more than a tenth below the largest whole burst of
  // another, those searches' bursts lost at random too: the share is then
  // that of every burst below that size. (Where only a few searches
  // stopped early, their median stands.)
  std::int64_t random_sent = found.small_burst_datagrams;
  std::int64_t random_lost = found.small_burst_lost;
  const double knee = 0.9 * (largest.empty() ? 0 : largest.back());
  if (random_lost == 0 && static_cast<double>(median) < knee) {
    for (const Trial& trial : found.trials) {
      if (trial.small_burst || trial.receiver_host_dropped() || trial.sender_host_dropped() ||
          static_cast<double>(trial.packets) >= knee) {
        continue;
      }
      random_sent += trial.expected();
      random_lost += trial.expected() - trial.received;
    }
  }
  if (random_lost > 0 && random_sent > 0) {
    found.random_share = static_cast<double>(random_lost) / static_cast<double>(random_sent);
    found.searched_past_random_loss = true;
    search_all(repeats + 1);
  }
  return found;
}

}  // namespace lumo
