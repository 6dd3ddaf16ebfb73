/*
 * Puts a search into words for a terminal: one function gives the line for a single trial, the
 * other the closing summary. The summary takes what happened (how the search ended, its counts)
 * from the sweep and what was derived from it from the figures, and appends its parts in a fixed
 * order, each under its own condition. A search that stopped with nothing finished returns early,
 * before any of the figures are read. Both functions only build and return strings; printing is
 * left to the caller.
 */
#include "client/sweep_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/loss_bound.h"
#include "client/result_deadline.h"

namespace lumo {
namespace {

// The values go to snprintf unchecked against the pattern, so their types must match it exactly;
// this is why callers cast to long long and pass `c_str()`. A result is cut at 511 characters, so
// a longer text has to be put together from several calls.
std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Decimal units, the largest that gives at least 1: 12,112,000 bits a second read as 12.11 Mbit/s,
// and anything below a million is given in kbit/s.
std::string rate_text(double bits_per_second) {
  if (bits_per_second >= 1e9) return format("%.2f Gbit/s", bits_per_second / 1e9);
  if (bits_per_second >= 1e6) return format("%.2f Mbit/s", bits_per_second / 1e6);
  return format("%.1f kbit/s", bits_per_second / 1e3);
}

}  // namespace

std::string trial_line(int number, const Trial& trial) {
  std::string line =
      format("Trial %d: %d x %d = %lld datagrams, received %d, ", number, trial.threads,
             trial.packets, static_cast<long long>(trial.expected()), trial.received);
  // The first colon is the one after the trial's number, so the remark lands before it: "Trial 7
  // (a small burst, for random loss): ...".
  if (trial.small_burst) line.insert(line.find(':'), " (a small burst, for random loss)");
  line += trial.whole()
              ? std::string("whole")
              : format("lost %lld", static_cast<long long>(trial.expected() - trial.received));
  // Drops in this host's queues take precedence over waiting: a trial with both gets only the note
  // on the drops, which bears on how its loss is read.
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
  // Each early end sets the opening text; a search that is done leaves it empty, and the rest is
  // appended either way.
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
      // Whether any result ever came separates a path that loses results from a receiver that does
      // not send them. The count printed is the retry budget plus one, the first number beyond
      // what is allowed.
      text = found.results_came
                 ? format(
                       "The search stopped: the result of a trial did not come back, %d times "
                       "over, more than a search allows (a tenth of its trials so far, at least "
                       "5): results cross the path under test, which loses them now and then, "
                       "but these stopped coming.\n",
                       retry_budget(found.trials.size()) + 1)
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
    // With no finished search the figures are left out altogether, even if single trials would
    // have given some.
    if (finished == 0) return text;
  }
  const std::int32_t t = figures.threads;
  if (figures.never_lost) {
    // The long long constant widens the product. Ten threads make 100,000 datagrams, or
    // 150,000,000 bytes where each takes 1500 at the IP layer.
    const long long most = t * 10000LL;
    const auto bytes =
        static_cast<long long>(static_cast<double>(most) * figures.datagram_bytes.ip);
    text += format(
        "Even %d x 10000 = %lld datagrams (%lld bytes at the IP layer) arrived whole: the path "
        "absorbs more than lumotx sends with %d thread%s",
        t, most, bytes, t, t == 1 ? "" : "s");
    // 100 threads is the limit the advice names, so at that count the sentence just ends.
    text += t < 100 ? "; use more threads (up to 100).\n" : ".\n";
  } else if (figures.largest_whole) {
    const Spread& whole = *figures.largest_whole;
    // The cast drops any fraction of the median. The division by the thread count below then gives
    // the burst of each thread: 3030 / 10 = 303.
    const auto datagrams = static_cast<long long>(whole.median);
    if (datagrams == 0) {
      // A median of zero means that not even one datagram per thread arrived whole, so there is no
      // burst size to report.
      text += format("Even %d x 1 = %d datagrams lost: use fewer threads.\n", t, t);
    } else {
      text += format(
          "%s: %d x %lld = %lld datagrams, %lld bytes at the IP layer "
          "(min %.0f, median %.0f, max %.0f datagrams over %zu %s)\n",
          found.searched_past_random_loss ? "Largest burst whose loss random loss explains"
                                          : "Largest burst delivered whole",
          t, datagrams / t, datagrams, static_cast<long long>(figures.largest_whole_bytes),
          whole.min, whole.median, whole.max, found.largest_whole.size(),
          found.largest_whole.size() == 1 ? "search" : "searches");
    }
  }
  if (figures.random_loss) {
    text += "This path loses datagrams whatever the burst";
    // Without small bursts there is no share to give, and the percentage would divide by zero.
    if (found.small_burst_datagrams > 0) {
      text += format(": %lld of %lld datagrams of small bursts were lost (%.2f%%",
                     static_cast<long long>(found.small_burst_lost),
                     static_cast<long long>(found.small_burst_datagrams),
                     100.0 * static_cast<double>(found.small_burst_lost) /
                         static_cast<double>(found.small_burst_datagrams));
      // The bound is tied to a loss seen among the small bursts; with none lost there, random loss
      // shows only in the trials counted next.
      if (figures.random_share_bound && found.small_burst_lost > 0) {
        text += format(", at most %.2f%% at %.0f%% confidence", 100 * *figures.random_share_bound,
                       100 * LOSS_BOUND_CONFIDENCE);
      }
      text += ")";
    }
    if (figures.losses_below_whole > 0) {
      // The joint depends on whether the small bursts were reported just before: ", and "
      // continues them, ": " opens the list.
      text += format("%s%d %s lost below a burst that arrived whole",
                     found.small_burst_datagrams > 0 ? ", and " : ": ", figures.losses_below_whole,
                     figures.losses_below_whole == 1 ? "trial" : "trials");
    }
    // Both endings begin with the full stop that closes the sentence built up so far.
    text += found.searched_past_random_loss
                ? ". The searches went again past bursts whose loss random loss explains; the "
                  "implied buffer below comes only from the lossy trials that a full queue "
                  "explains.\n"
                : ". The largest whole burst is then not a buffer's size; the implied buffer "
                  "below comes only from the lossy trials that a full queue explains.\n";
  } else if (found.small_burst_datagrams > 0 && figures.random_share_bound) {
    // Only a probe that ran to its end says how little random loss there is.
    text += format(
        "No random loss seen: %lld datagrams of small bursts arrived whole (random loss below "
        "%.2f%%, %.0f%% confidence).\n",
        static_cast<long long>(found.small_burst_datagrams), 100 * *figures.random_share_bound,
        100 * LOSS_BOUND_CONFIDENCE);
  }
  if (figures.bottleneck_datagrams_per_second && figures.bottleneck_bits_per_second) {
    const double rate = *figures.bottleneck_datagrams_per_second;
    const Layers& bits = *figures.bottleneck_bits_per_second;
    // One rate in three layers: 1000 datagrams a second of 1472 bytes over IPv4 are 12.00 Mbit/s
    // at the IP layer, 12.11 in frames and 12.30 on the wire.
    text += "Bottleneck rate: " + rate_text(bits.ip) + " at the IP layer, " +
            rate_text(bits.frame) + " in Ethernet frames (as a shaper counts them), " +
            rate_text(bits.wire) +
            format(
                " on the wire, %.0f datagrams/s (from the arrivals of %d %s that kept it "
                "busy)\n",
                rate, figures.rate_trials, figures.rate_trials == 1 ? "trial" : "trials");
  }
  if (figures.implied_buffer_datagrams && figures.implied_buffer_bytes &&
      figures.implied_buffer_ms) {
    // The time is the buffer divided by the bottleneck's rate: 3000 datagrams at 1000 a second
    // take 3000 ms to drain.
    text += format(
        "Implied buffer: %.0f datagrams, %.0f bytes at the IP layer, %.0f bytes of Ethernet "
        "frames, %.1f ms at that rate (what arrived less what the bottleneck forwarded during the "
        "burst; the median of %d lossy %s)\n",
        *figures.implied_buffer_datagrams, figures.implied_buffer_bytes->ip,
        figures.implied_buffer_bytes->frame, *figures.implied_buffer_ms, figures.lossy_trials,
        figures.lossy_trials == 1 ? "trial" : "trials");
  } else if (figures.sender_not_faster) {
    // Reached only where no implied buffer was reported, to say why it is absent.
    text +=
        "This host sent no faster than the bottleneck forwarded, so no buffer can be "
        "inferred: the loss came from something other than a full queue (a policer, or "
        "random loss).\n";
  }
  // This figure comes from the delays and not from counting arrivals, so it can appear without an
  // implied buffer and serves as a check on it.
  if (figures.measured_buffer_ms) {
    const double measured = *figures.measured_buffer_ms;
    text += format(
        "Measured buffer: %.1f ms of queueing delay (the largest delay of each lossy trial, the "
        "median of %d)\n",
        measured, figures.delay_trials);
    // The two may differ by a tenth of the implied buffer without a note: for 300 ms, anything
    // from 270 to 330 passes. Beyond that, the direction of the difference picks the explanation.
    if (figures.implied_buffer_ms &&
        std::abs(measured - *figures.implied_buffer_ms) > 0.1 * *figures.implied_buffer_ms) {
      text += measured < *figures.implied_buffer_ms
                  ? "Note: the datagrams waited less than the implied buffer takes at the "
                    "bottleneck's rate: a policer drops without a queue, or the rate was "
                    "misjudged.\n"
                  : "Note: the datagrams waited longer than the implied buffer takes at the "
                    "bottleneck's rate: the queue drained slower than the arrivals showed (a "
                    "slower hop, or other traffic in it).\n";
    }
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
    // Each step changes the burst of every thread by one datagram, so with 10 threads the total
    // goes from 3030 to 3040 with nothing between.
    text += format(
        "One step of the search is %d datagrams (the thread count): use 1 thread where a finer "
        "answer matters.\n",
        t);
  }
  // Given for a completed search too, since repeats within the budget do not stop it.
  if (found.trials_repeated > 0) {
    text += format("%d %s went again for want of a result.\n", found.trials_repeated,
                   found.trials_repeated == 1 ? "trial" : "trials");
  }
  return text;
}

}  // namespace lumo
