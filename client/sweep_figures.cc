#include "client/sweep_figures.h"

#include <algorithm>

#include "client/bottleneck_rate.h"
#include "client/fragments.h"
#include "client/loss_bound.h"

namespace lumo {

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

namespace {

// Whether `trial` lost a tenth or more below the median largest whole burst
// of `figures`' searches: loss that no queue explains, as a queue takes
// about as much each time. Small bursts are not judged so.
bool lost_below_the_knee(const Trial& trial, const SweepFigures& figures) {
  // A tenth below, beyond what the sender's pace moves the knee. Within one
  // search no trial is ever larger than a lossy one, so the searches are
  // set beside each other.
  const double median_whole = figures.largest_whole ? figures.largest_whole->median : 0;
  return !trial.small_burst && !trial.whole() && !trial.receiver_host_dropped() &&
         !trial.sender_host_dropped() && static_cast<double>(trial.expected()) < 0.9 * median_whole;
}

// The bits a second in each layer of `rate` datagrams a second, and the
// bytes in each layer of `datagrams`.
Layers bits_of(double rate, const Layers& bytes) {
  return {rate * bytes.ip * 8, rate * bytes.frame * 8, rate * bytes.wire * 8};
}
Layers bytes_of(double datagrams, const Layers& bytes) {
  return {datagrams * bytes.ip, datagrams * bytes.frame, datagrams * bytes.wire};
}

}  // namespace

SweepFigures sweep_figures(const Sweep& found, std::int32_t threads, std::int32_t size, bool ipv6,
                           int mtu) {
  SweepFigures figures;
  figures.threads = threads;
  figures.size = size;
  figures.ipv6 = ipv6;
  const RouteBytes route = ip_bytes_on_route(size, mtu, ipv6);
  const auto per_datagram = static_cast<double>(route.ip);
  const auto packets = static_cast<double>(route.packets);
  figures.packets_per_datagram = route.packets;
  figures.datagram_bytes = {per_datagram, per_datagram + packets * ETHERNET_FRAME_EXTRA,
                            per_datagram + packets * ETHERNET_WIRE_EXTRA};
  figures.never_lost = found.never_lost;
  if (!found.largest_whole.empty()) {
    std::vector<double> datagrams;
    for (const std::int32_t packets : found.largest_whole) {
      datagrams.push_back(static_cast<double>(packets) * threads);
    }
    figures.largest_whole = spread_of(datagrams);
    figures.largest_whole_bytes =
        static_cast<std::int64_t>(figures.largest_whole->median) * route.ip;
  }
  // The pace of the lossy trials as they were sent.
  std::vector<double> paces;
  for (const Trial& trial : found.trials) {
    if (!trial.whole() && trial.send_seconds > 0) {
      paces.push_back(static_cast<double>(trial.expected()) / trial.send_seconds);
    }
  }
  if (!paces.empty()) {
    std::sort(paces.begin(), paces.end());
    figures.lossy_send_pace = paces[paces.size() / 2];
  }
  // A trial whose spread and send time can be read against each other.
  const auto timed = [](const Trial& trial) {
    return !trial.small_burst && trial.received >= 2 && trial.spread_seconds > 0 &&
           trial.send_seconds > 0;
  };
  // A lossy trial kept the bottleneck busy from its first arrival to its
  // last: its arrivals came at the bottleneck's pace. One that either host
  // dropped from (the one that ended a search) lost what the path did not.
  const auto paced = [&](const Trial& trial) {
    return !trial.whole() && !trial.receiver_host_dropped() && !trial.sender_host_dropped() &&
           timed(trial);
  };
  const auto below_whole = [&](const Trial& trial) { return lost_below_the_knee(trial, figures); };
  for (const Trial& trial : found.trials) {
    const bool below = below_whole(trial);
    if (below) ++figures.losses_below_whole;
    figures.lost_at_random.push_back(below || (trial.small_burst && !trial.whole()));
  }
  figures.random_loss = found.small_burst_lost > 0 || figures.losses_below_whole > 0;
  // Where the path loses whatever the burst, a lossy trial counts towards
  // the buffer only where it lost well beyond that share: its loss is then
  // the queue's.
  std::int64_t random_sent = found.small_burst_datagrams;
  std::int64_t random_lost = found.small_burst_lost;
  if (random_lost == 0) {
    for (const Trial& trial : found.trials) {
      if (!below_whole(trial)) continue;
      random_sent += trial.expected();
      random_lost += trial.expected() - trial.received;
    }
  }
  const double random_share =
      random_sent > 0 ? static_cast<double>(random_lost) / static_cast<double>(random_sent) : 0;
  figures.random_sent = random_sent;
  figures.random_lost = random_lost;
  figures.random_share = random_share;
  if (random_sent > 0 && (random_lost > 0 || found.probe_finished)) {
    figures.random_share_bound = loss_rate_bound(random_sent, random_lost, LOSS_BOUND_CONFIDENCE);
  }
  // A lossy trial is the queue's only where it lost more than random loss
  // at that share explains (the binomial's RANDOM_LOSS_QUANTILE).
  const auto queue_explains = [&](const Trial& trial) {
    if (!figures.random_loss) return true;
    return trial.expected() - trial.received >
           random_loss_most(trial.expected(), random_share, RANDOM_LOSS_QUANTILE);
  };
  std::vector<double> rates;
  std::vector<double> send_rates;
  std::vector<const Trial*> lossy;
  for (const Trial& trial : found.trials) {
    if (!paced(trial) || below_whole(trial) || !queue_explains(trial)) continue;
    lossy.push_back(&trial);
    rates.push_back((trial.received - 1) / trial.spread_seconds);
    send_rates.push_back(static_cast<double>(trial.expected()) / trial.send_seconds);
  }
  figures.lossy_trials = static_cast<int>(lossy.size());
  // A full queue makes its last datagrams wait its whole length; a policer
  // drops without a wait. Any trial that lost more than random loss
  // explains counts here, paced or not.
  std::vector<double> largest_delays;
  for (const Trial& trial : found.trials) {
    if (trial.whole() || trial.small_burst || below_whole(trial) || !queue_explains(trial) ||
        !trial.max_delay_seconds) {
      continue;
    }
    largest_delays.push_back(*trial.max_delay_seconds);
  }
  if (!largest_delays.empty()) {
    figures.measured_buffer_ms = 1000 * spread_of(largest_delays).median;
    figures.delay_trials = static_cast<int>(largest_delays.size());
  }
  if (lossy.empty()) return figures;
  // Each lossy trial's own pace counts the shaper's bucket as forwarded at
  // its rate; the slope between trials that kept the bottleneck busy does
  // not. A whole trial kept it busy too where it was sent at least twice as
  // fast as it forwards and its arrivals took at least twice as long as its
  // sending: the bottleneck held it back, beyond what its bucket let
  // through at once. The smaller such trials widen the span of the line,
  // which a few milliseconds of a hop's jitter would otherwise tilt.
  const double rough = spread_of(rates).median;
  std::vector<Arrivals> busy;
  busy.reserve(found.trials.size());
  for (const Trial* trial : lossy) {
    busy.push_back({static_cast<double>(trial->received), trial->spread_seconds});
  }
  for (const Trial& trial : found.trials) {
    if (trial.whole() && timed(trial) && trial.spread_seconds >= 2 * trial.send_seconds &&
        static_cast<double>(trial.expected()) / trial.send_seconds >= 2 * rough) {
      busy.push_back({static_cast<double>(trial.received), trial.spread_seconds});
    }
  }
  // The bucket only ever adds to a trial's own pace, and by its share of
  // what arrived. A slope further below (a sender that paused, so that the
  // bottleneck idled within a spread; a policer's arrivals, as many however
  // long the burst) says that the trials were not all paced by one queue
  // throughout, and their own paces stand.
  const std::optional<double> slope = rate_by_slope(busy);
  const bool sloped = slope && *slope >= 0.9 * rough && *slope <= 1.01 * rough;
  const double rate = sloped ? *slope : rough;
  figures.bottleneck_datagrams_per_second = rate;
  figures.bottleneck_bits_per_second = bits_of(rate, figures.datagram_bytes);
  figures.rate_trials = static_cast<int>(sloped ? busy.size() : lossy.size());
  // The buffer held what arrived beyond what the bottleneck forwarded while
  // the burst was being sent.
  std::vector<double> buffers;
  buffers.reserve(lossy.size());
  for (const Trial* trial : lossy) buffers.push_back(trial->received - trial->send_seconds * rate);
  const double buffer = spread_of(buffers).median;
  // Within a tenth of the bottleneck's rate, or less than a datagram of
  // buffer, what is left is the clocks' error, not a queue.
  figures.sender_not_faster = spread_of(send_rates).median <= 1.1 * rate || buffer < 1;
  if (!figures.sender_not_faster) {
    figures.implied_buffer_datagrams = buffer;
    figures.implied_buffer_bytes = bytes_of(buffer, figures.datagram_bytes);
    figures.implied_buffer_ms = 1000 * buffer / rate;
  }
  for (const Trial& trial : found.trials) {
    if (trial.whole() && trial.send_seconds > 0 && static_cast<double>(trial.expected()) > buffer &&
        static_cast<double>(trial.expected()) / trial.send_seconds <= 1.1 * rate) {
      ++figures.slow_whole_trials;
    }
  }
  return figures;
}

}  // namespace lumo
