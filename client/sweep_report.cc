#include "client/sweep_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/bottleneck_rate.h"

namespace lumo {
namespace {

std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string rate_text(double bits_per_second) {
  if (bits_per_second >= 1e9) return format("%.2f Gbit/s", bits_per_second / 1e9);
  if (bits_per_second >= 1e6) return format("%.2f Mbit/s", bits_per_second / 1e6);
  return format("%.1f kbit/s", bits_per_second / 1e3);
}

}  // namespace

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

bool lost_below_the_knee(const Trial& trial, const SweepFigures& figures) {
  // A tenth below, beyond what the sender's pace moves the knee. Within one
  // search no trial is ever larger than a lossy one, so the searches are
  // set beside each other.
  const double median_whole = figures.largest_whole ? figures.largest_whole->median : 0;
  return !trial.small_burst && !trial.whole() && !trial.receiver_host_dropped() &&
         !trial.sender_host_dropped() && static_cast<double>(trial.expected()) < 0.9 * median_whole;
}

SweepFigures sweep_figures(const Sweep& found, std::int32_t threads, std::int32_t size, bool ipv6) {
  SweepFigures figures;
  figures.threads = threads;
  figures.size = size;
  figures.ipv6 = ipv6;
  figures.never_lost = found.never_lost;
  if (!found.largest_whole.empty()) {
    std::vector<double> datagrams;
    for (const std::int32_t packets : found.largest_whole) {
      datagrams.push_back(static_cast<double>(packets) * threads);
    }
    figures.largest_whole = spread_of(datagrams);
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
    if (below_whole(trial)) ++figures.losses_below_whole;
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
  const auto queue_explains = [&](const Trial& trial) {
    if (!figures.random_loss) return true;
    const double lost = static_cast<double>(trial.expected() - trial.received);
    return lost > 3 * random_share * static_cast<double>(trial.expected()) + 2;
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
  if (!figures.sender_not_faster) figures.implied_buffer_datagrams = buffer;
  for (const Trial& trial : found.trials) {
    if (trial.whole() && trial.send_seconds > 0 && static_cast<double>(trial.expected()) > buffer &&
        static_cast<double>(trial.expected()) / trial.send_seconds <= 1.1 * rate) {
      ++figures.slow_whole_trials;
    }
  }
  return figures;
}

std::string trial_line(int number, const Trial& trial) {
  std::string line =
      format("Trial %d: %d x %d = %lld datagrams, received %d, ", number, trial.threads,
             trial.packets, static_cast<long long>(trial.expected()), trial.received);
  if (trial.small_burst) line.insert(line.find(':'), " (a small burst, for random loss)");
  line += trial.whole()
              ? std::string("whole")
              : format("lost %lld", static_cast<long long>(trial.expected() - trial.received));
  if (trial.sender_host_drops > 0) {
    line += format(" (this host's own queues on %s dropped up to %lld: not the path's loss)",
                   trial.sender_device.c_str(), static_cast<long long>(trial.sender_host_drops));
  } else if (trial.waited > 0) {
    line += " (sends waited for this host's queue: this host's interface was the slowest hop)";
  }
  return line + "\n";
}

std::string sweep_summary(const Sweep& found, const SweepFigures& figures) {
  std::string text;
  switch (found.end) {
    case SweepEnd::receiver_host_drops:
      text =
          "The search stopped: lumorx's host dropped datagrams in its own receive queue or "
          "below it (its interface, its backlog: see lumorx's note), so the last trial does not "
          "measure the path. Give lumorx a larger queue (see its start-up note: "
          "net.core.rmem_max, or the package's capability), or its host a larger backlog "
          "(net.core.netdev_max_backlog) or ring (ethtool -G), and search again.\n";
      break;
    case SweepEnd::sender_host_drops:
      text =
          "The search stopped: this host could not send the whole burst, or its own queues "
          "dropped part of it (see the line above), so the last trial does not measure the "
          "path.\n";
      break;
    case SweepEnd::no_result:
      text = found.results_came
                 ? format(
                       "The search stopped: the result of a trial did not come back, %d "
                       "times over; results cross the path under test, which loses them "
                       "too.\n",
                       TRIAL_RETRIES + 1)
                 : "The search stopped: no result came at all: lumorx must run with --reply "
                   "(version 0.3 or later), and with --idle on a lossy path.\n";
      break;
    case SweepEnd::done:
      break;
  }
  if (found.end != SweepEnd::done) {
    const std::size_t finished = found.largest_whole.size();
    text += format("%zu of %d %s finished%s\n", finished, found.searches_asked,
                   found.searches_asked == 1 ? "search" : "searches",
                   finished == 0 ? ": nothing was found" : "; what they found:");
    if (finished == 0) return text;
  }
  const std::int32_t t = figures.threads;
  const std::int64_t per_datagram = ip_bytes(figures.size, figures.ipv6);
  if (figures.never_lost) {
    const long long most = t * 10000LL;
    const long long bytes = most * per_datagram;
    text += format(
        "Even %d x 10000 = %lld datagrams (%lld bytes at the IP layer) arrived whole: the path "
        "absorbs more than lumotx sends with %d thread%s",
        t, most, bytes, t, t == 1 ? "" : "s");
    text += t < 100 ? "; use more threads (up to 100).\n" : ".\n";
  } else if (figures.largest_whole) {
    const Spread& whole = *figures.largest_whole;
    const auto datagrams = static_cast<long long>(whole.median);
    if (datagrams == 0) {
      text += format("Even %d x 1 = %d datagrams lost: use fewer threads.\n", t, t);
    } else {
      text += format(
          "Largest burst delivered whole: %d x %lld = %lld datagrams, %lld bytes at the IP layer "
          "(min %.0f, median %.0f, max %.0f datagrams over %zu %s)\n",
          t, datagrams / t, datagrams, datagrams * static_cast<long long>(per_datagram), whole.min,
          whole.median, whole.max, found.largest_whole.size(),
          found.largest_whole.size() == 1 ? "search" : "searches");
    }
  }
  if (figures.random_loss) {
    text += "This path loses datagrams whatever the burst";
    if (found.small_burst_datagrams > 0) {
      text += format(": %lld of %lld datagrams of small bursts were lost (%.2f%%)",
                     static_cast<long long>(found.small_burst_lost),
                     static_cast<long long>(found.small_burst_datagrams),
                     100.0 * static_cast<double>(found.small_burst_lost) /
                         static_cast<double>(found.small_burst_datagrams));
    }
    if (figures.losses_below_whole > 0) {
      text += format("%s%d %s lost below a burst that arrived whole",
                     found.small_burst_datagrams > 0 ? ", and " : ": ", figures.losses_below_whole,
                     figures.losses_below_whole == 1 ? "trial" : "trials");
    }
    text +=
        ". The largest whole burst is then not a buffer's size; the implied buffer below comes "
        "only from the lossy trials that a full queue explains.\n";
  } else if (found.small_burst_datagrams > 0) {
    text += format("No random loss: %lld datagrams of small bursts arrived whole.\n",
                   static_cast<long long>(found.small_burst_datagrams));
  }
  if (figures.bottleneck_datagrams_per_second) {
    const double rate = *figures.bottleneck_datagrams_per_second;
    text += "Bottleneck rate: " + rate_text(rate * static_cast<double>(per_datagram) * 8) +
            " at the IP layer, " +
            rate_text(rate * static_cast<double>(per_datagram + ETHERNET_FRAME_EXTRA) * 8) +
            " in Ethernet frames (as a shaper counts them), " +
            rate_text(rate * static_cast<double>(per_datagram + ETHERNET_WIRE_EXTRA) * 8) +
            format(
                " on the wire, %.0f datagrams/s (from the arrivals of %d %s that kept it "
                "busy)\n",
                rate, figures.rate_trials, figures.rate_trials == 1 ? "trial" : "trials");
  }
  if (figures.implied_buffer_datagrams) {
    const double buffer = *figures.implied_buffer_datagrams;
    text += format(
        "Implied buffer: %.0f datagrams, %.0f bytes at the IP layer, %.0f bytes of Ethernet "
        "frames, %.1f ms at that rate (what arrived less what the bottleneck forwarded during the "
        "burst; the median of %d lossy %s)\n",
        buffer, buffer * static_cast<double>(per_datagram),
        buffer * static_cast<double>(per_datagram + ETHERNET_FRAME_EXTRA),
        1000 * buffer / *figures.bottleneck_datagrams_per_second, figures.lossy_trials,
        figures.lossy_trials == 1 ? "trial" : "trials");
  } else if (figures.sender_not_faster) {
    text +=
        "This host sent no faster than the bottleneck forwarded, so no buffer can be "
        "inferred: the loss came from something other than a full queue (a policer, or "
        "random loss).\n";
  }
  if (figures.slow_whole_trials > 0) {
    text += format(
        "Note: %d whole %s larger than the buffer %s sent no faster than the bottleneck "
        "forwards (this host was busy): they say nothing of the buffer, and the largest whole "
        "burst may be overstated; search again on a quieter host.\n",
        figures.slow_whole_trials, figures.slow_whole_trials == 1 ? "trial" : "trials",
        figures.slow_whole_trials == 1 ? "was" : "were");
  }
  if (t > 1) {
    text += format(
        "One step of the search is %d datagrams (the thread count): use 1 thread where a finer "
        "answer matters.\n",
        t);
  }
  if (found.trials_repeated > 0) {
    text += format("%d %s went again for want of a result.\n", found.trials_repeated,
                   found.trials_repeated == 1 ? "trial" : "trials");
  }
  return text;
}

}  // namespace lumo
