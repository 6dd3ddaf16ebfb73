// The back-to-back search: the longest burst that a path delivers whole,
// searched over the packets per thread with the thread count fixed, and
// repeated. A pure function over "run one trial", so that a model path can
// drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumo {

/// What one trial (one burst and its result) came to.
struct Trial {
  std::int32_t threads = 0;
  std::int32_t packets = 0;
  std::int32_t received = 0;
  /// Entries lumorx's receive queue dropped (-1: the system does not tell),
  /// and datagrams this host could not send.
  std::int32_t receiver_drops = 0;
  long unsent = 0;
  /// Datagrams that this host's own queues can have dropped without a
  /// word (at most), and on which device.
  std::int64_t sender_host_drops = 0;
  std::string sender_device = {};
  /// Sends that waited for room in this host's queue: its interface was the
  /// slowest hop.
  long waited = 0;
  /// The send time at the sender, and the spread of arrivals at lumorx.
  double send_seconds = 0;
  double spread_seconds = 0;
  /// What lumorx's host dropped below its socket, at most (-1: not told).
  std::int32_t receiver_below_socket = -1;
  /// The search it belongs to (from 1), or 0 outside one; a small burst
  /// sent after the searches to look for random loss.
  int search = 0;
  bool small_burst = false;
  /// Its largest queueing delay, where lumorx measured it (lumotx
  /// --queueing-delay), in seconds.
  std::optional<double> max_delay_seconds = {};

  std::int64_t expected() const { return static_cast<std::int64_t>(threads) * packets; }
  bool whole() const { return received == expected(); }
  /// Whether lumorx's host dropped part of it: its loss is not the path's.
  bool receiver_host_dropped() const { return receiver_drops > 0 || receiver_below_socket > 0; }
  /// Whether this host could not send all of it or its queues dropped some.
  bool sender_host_dropped() const { return unsent > 0 || sender_host_drops > 0; }
};

/// Why a search ended.
enum class SweepEnd {
  done,
  receiver_host_drops,  // lumorx's own queue dropped: not a path measurement
  sender_host_drops,    // this host could not send everything
  no_result,            // a trial came back without a result
};

/// What the search found.
struct Sweep {
  SweepEnd end = SweepEnd::done;
  /// Every trial, in the order they ran.
  std::vector<Trial> trials;
  /// Per finished repeat: the most packets per thread delivered whole (0
  /// when even one per thread lost).
  std::vector<std::int32_t> largest_whole;
  /// Some repeat found even the largest burst whole: the path absorbs more
  /// than the search can send.
  bool never_lost = false;
  /// Searches asked for; trials run again because their result did not
  /// come; whether any result came at all.
  int searches_asked = 0;
  int trials_repeated = 0;
  bool results_came = false;
  /// The small bursts sent after the searches, well below the buffer they
  /// found: their datagrams, how many of them were lost, and whether they
  /// were all sent (a search that stopped cuts them short).
  std::int64_t small_burst_datagrams = 0;
  std::int64_t small_burst_lost = 0;
  bool probe_finished = false;
  /// Where the small bursts lost at random: the share they lost, and the
  /// searches ran again past bursts whose loss that share explains (their
  /// trials numbered on from the first searches'); `largest_whole` is then
  /// theirs.
  double random_share = 0;
  bool searched_past_random_loss = false;
};

/// The small bursts that look for random loss: of each size, enough to
/// hold this many datagrams, and at most this many bursts.
inline constexpr std::int64_t SMALL_BURST_DATAGRAMS = 200;
inline constexpr int SMALL_BURSTS_MOST = 32;

/// Runs one trial of `packets` per thread for search `search` (from 1): its
/// figures, or nothing when no result came.
using RunTrial = std::function<std::optional<Trial>(std::int32_t packets, int search)>;

/// Searches `repeats` times between `least` and `most` packets per thread:
/// doubles from `least` until a trial loses, then bisects between the last
/// whole and the first lossy burst until they are one packet per thread
/// apart. A trial without a result goes again, as often in a row as the
/// search's budget allows (retry_budget); one with host drops on either
/// host, or still without a result, ends the whole search at once. After the searches, small bursts
/// of 1 and 4 packets per thread and of a quarter of the median largest whole burst, each at most
/// that quarter, look for loss that no queue explains; where they find some, the searches go again,
/// a trial counting as whole where random loss at that share explains its loss (random_loss_most at
/// RANDOM_LOSS_QUANTILE).
Sweep sweep(int repeats, std::int32_t least, std::int32_t most, const RunTrial& run);

}  // namespace lumo
