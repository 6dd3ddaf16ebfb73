// What a back-to-back search found, reckoned once from its trials: the
// largest burst delivered whole, the bottleneck's rate and the buffer that
// the lossy trials imply, in datagrams and in the bytes of each layer. The
// console, the JSON and the plot are made from this record.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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

/// A figure in the three layers people set a rate or a queue in: IP
/// packets, Ethernet frames as a shaper counts them, and the wire.
struct Layers {
  double ip = 0;
  double frame = 0;
  double wire = 0;
};

/// The figures of one search with `threads` threads and datagrams of `size`
/// bytes.
struct SweepFigures {
  /// The bytes of one datagram in each layer, fragments each with its own
  /// headers (and the packets it leaves as, below).
  Layers datagram_bytes;
  /// The largest burst delivered whole, in datagrams, over the repeats, and
  /// the bytes of its median at the IP layer.
  std::optional<Spread> largest_whole;
  std::int64_t largest_whole_bytes = 0;
  /// The bottleneck's rate in datagrams a second, and in bits a second in
  /// each layer.
  std::optional<double> bottleneck_datagrams_per_second;
  std::optional<Layers> bottleneck_bits_per_second;
  /// The buffer in datagrams: what a lossy trial received less what the
  /// bottleneck forwarded while it was being sent, the median over the
  /// lossy trials; in bytes in each layer, and in milliseconds at the
  /// bottleneck's rate.
  std::optional<double> implied_buffer_datagrams;
  std::optional<Layers> implied_buffer_bytes;
  std::optional<double> implied_buffer_ms;
  /// The buffer in time as the datagrams met it: the largest queueing
  /// delay of each lossy trial that the queue explains, their median, and
  /// how many had one.
  std::optional<double> measured_buffer_ms;
  int delay_trials = 0;
  /// The median pace at which the lossy trials were sent, in datagrams a
  /// second: where the model of the buffer plus the bottleneck's
  /// forwarding leaves the line of whole bursts.
  std::optional<double> lossy_send_pace;
  /// For each trial, in order: whether it lost at random (a small burst
  /// that lost, or a trial that lost below the median largest whole burst).
  std::vector<bool> lost_at_random;
  /// The datagrams that told the random loss (the small bursts', or those
  /// of the trials lost below a whole burst), how many of them were lost,
  /// their share, and its upper bound at LOSS_BOUND_CONFIDENCE; where none
  /// was lost, the bound says how little random loss the probe rules out.
  std::int64_t random_sent = 0;
  std::int64_t random_lost = 0;
  double random_share = 0;
  std::optional<double> random_share_bound;
  std::int32_t threads = 0;
  std::int32_t size = 0;
  int packets_per_datagram = 1;
  /// The lossy trials, whose arrivals show the bottleneck's pace, and all
  /// the trials that kept it busy whose arrivals gave its rate.
  int lossy_trials = 0;
  int rate_trials = 0;
  /// Whole trials larger than the implied buffer that were sent no faster
  /// than the bottleneck forwards: a busy sending host, whose whole bursts
  /// say nothing of the buffer.
  int slow_whole_trials = 0;
  /// Lossy trials a tenth or more below the median largest whole burst:
  /// loss that no queue explains.
  int losses_below_whole = 0;
  bool ipv6 = false;
  bool never_lost = false;
  /// The sender sent no faster than the bottleneck forwarded: no buffer
  /// can be inferred.
  bool sender_not_faster = false;
  /// The path loses datagrams whatever the burst: the small bursts lost,
  /// or a search lost below a whole burst. The largest whole burst is then
  /// not a buffer's size, and the implied buffer comes only from the lossy
  /// trials that the queue explains.
  bool random_loss = false;
};

/// Works out the figures of `found`, whose datagrams crossed a route of
/// `mtu` bytes (0: not known): one larger than it leaves as fragments,
/// each with its own IP header and frame.
SweepFigures sweep_figures(const Sweep& found, std::int32_t threads, std::int32_t size, bool ipv6,
                           int mtu = 0);

}  // namespace lumo
