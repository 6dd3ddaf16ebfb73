// What a back-to-back search found, as figures and as the lines lumotx
// prints: the largest burst delivered whole, the bottleneck's rate and the
// buffer that the lossy trials imply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/sweep.h"

namespace lumo {

/// The least, median and greatest of some figures.
struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

/// The spread of `values`, which must not be empty.
Spread spread_of(std::vector<double> values);

/// What an Ethernet frame adds to an IP packet as a Linux shaper counts it
/// (the header), and on the wire (header, FCS, preamble and the gap): a
/// link's line rate counts the latter.
inline constexpr std::int64_t ETHERNET_FRAME_EXTRA = 14;
inline constexpr std::int64_t ETHERNET_WIRE_EXTRA = 38;

/// The bytes at the IP layer of one UDP datagram of `size` bytes.
inline std::int64_t ip_bytes(std::int32_t size, bool ipv6) { return size + 8 + (ipv6 ? 40 : 20); }

/// The figures of one search with `threads` threads and datagrams of `size`
/// bytes.
struct SweepFigures {
  std::int32_t threads = 0;
  std::int32_t size = 0;
  bool ipv6 = false;
  /// The largest burst delivered whole, in datagrams, over the repeats.
  std::optional<Spread> largest_whole;
  bool never_lost = false;
  /// The lossy trials, whose arrivals show the bottleneck's pace, and all
  /// the trials that kept it busy whose arrivals gave its rate.
  int lossy_trials = 0;
  int rate_trials = 0;
  /// The bottleneck's rate in datagrams a second, and the buffer in
  /// datagrams: what a lossy trial received less what the bottleneck
  /// forwarded while it was being sent; medians over the lossy trials.
  std::optional<double> bottleneck_datagrams_per_second;
  std::optional<double> implied_buffer_datagrams;
  /// The sender sent no faster than the bottleneck forwarded: no buffer
  /// can be inferred.
  bool sender_not_faster = false;
  /// Whole trials larger than the implied buffer that were sent no faster
  /// than the bottleneck forwards: a busy sending host, whose whole bursts
  /// say nothing of the buffer.
  int slow_whole_trials = 0;
  /// Lossy trials a tenth or more below the median largest whole burst:
  /// loss that no queue explains.
  int losses_below_whole = 0;
  /// The path loses datagrams whatever the burst: the small bursts lost,
  /// or a search lost below a whole burst. The largest whole burst is then
  /// not a buffer's size, and the implied buffer comes only from the lossy
  /// trials that the queue explains.
  bool random_loss = false;
};

/// Whether `trial` lost a tenth or more below the median largest whole
/// burst of `figures`' searches: loss that no queue explains, as a queue
/// takes about as much each time. Small bursts are not judged so.
bool lost_below_the_knee(const Trial& trial, const SweepFigures& figures);

/// Works out the figures of `found`.
SweepFigures sweep_figures(const Sweep& found, std::int32_t threads, std::int32_t size, bool ipv6);

/// The line printed as trial `number` (from 1) ends.
std::string trial_line(int number, const Trial& trial);

/// The lines that end a search: what it found, or why it stopped.
std::string sweep_summary(const Sweep& found, const SweepFigures& figures);

}  // namespace lumo
