/*
 * Turns finished runs into the text and JSON that a series reports. trial_of reduces a run to the
 * figures the search works with, trial_json writes one burst, and repeat_json and sweep_json write
 * the line that closes a series. Each works from its arguments alone and returns its text, so
 * printing and storing are left to the caller. Values that could not be measured appear as null or
 * their key is left out, so that they are not read as zero.
 */
#include "client/series_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "client/loss_bound.h"
#include "common/results_file.h"
#include "common/utc_time.h"

namespace lumo {
namespace {

double seconds_of(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// A count as an integer; a median of two counts may be half of one.
nlohmann::json count_json(double count) {
  // Converting back shows whether anything was cut off: 7.0 is written as 7, while 7.5 comes back
  // as 7 and is written as 7.5. The count must fit in 64 bits, since a conversion out of range is
  // undefined.
  const auto whole = static_cast<std::int64_t>(count);
  return static_cast<double>(whole) == count ? nlohmann::json(whole) : nlohmann::json(count);
}

nlohmann::json count_spread_json(const Spread& spread) {
  return {{"min", count_json(spread.min)},
          {"median", count_json(spread.median)},
          {"max", count_json(spread.max)}};
}

// Widened before the multiplication, because the product can pass 32 bits: 64 threads of 100000000
// packets make 6400000000.
std::int64_t expected_of(const TrialRun& run) {
  return static_cast<std::int64_t>(run.counts.threads) * run.counts.packets;
}

// The received counts and losses of the bursts that have a result.
struct Counts {
  // Filled together with `lost`, so the same index is the same burst in both.
  std::vector<double> received;
  std::vector<double> lost;
  // Taken from the last burst with a result, and 0 where none had one. Percentages of it hold only
  // if all the bursts were of one size, as those of a repeat are.
  std::int64_t expected = 0;
};

Counts counts_of(const std::vector<TrialRun>& runs) {
  Counts counts;
  for (const TrialRun& run : runs) {
    // A burst without a result is left out rather than counted as wholly lost: nothing is known of
    // what arrived.
    if (!run.result) continue;
    counts.expected = expected_of(run);
    counts.received.push_back(run.result->received);
    counts.lost.push_back(static_cast<double>(expected_of(run) - run.result->received));
  }
  return counts;
}

// The largest queueing delay of each burst that lumorx measured one of,
// in milliseconds.
std::vector<double> largest_delays_ms(const std::vector<TrialRun>& runs) {
  // Can be shorter than the list of results, since a result may come without a measured delay. The
  // delays are held in seconds, so 0.0125 becomes 12.5.
  std::vector<double> largest;
  for (const TrialRun& run : runs) {
    if (run.result && run.queueing_delay && run.queueing_delay->all) {
      largest.push_back(1000 * run.queueing_delay->all->max);
    }
  }
  return largest;
}

// Where a line's bursts went, so that one file can hold several paths.
void add_path(nlohmann::json& line, const SocketAddress& server) {
  line["address"] =
      server.family() == AF_UNSPEC ? nlohmann::json(nullptr) : nlohmann::json(server.host_text());
  line["port"] = server.port();
  line["family"] = server.family() == AF_INET6 ? "ipv6" : server.family() == AF_INET ? "ipv4" : "";
}

}  // namespace

// Fields that depend on a result or on a measured delay keep their defaults where there is none,
// so a caller that needs them has to look at run.result first, as the search does.
Trial trial_of(const TrialRun& run) {
  Trial trial{run.counts.threads, run.counts.packets};
  trial.search = run.search;
  // Both numbers are 0 outside a search, so search 0 alone would not do: the trial's number tells
  // a small burst from one that belongs to no search.
  trial.small_burst = run.trial > 0 && run.search == 0;
  trial.unsent = run.burst.unsent;
  trial.waited = run.burst.waited;
  if (run.burst.host_drops) {
    // The upper bound, as the device's counters can include other traffic: the true number for
    // this burst may be smaller.
    trial.sender_host_drops = run.burst.host_drops->at_most;
    trial.sender_device = run.burst.host_drops->device;
  }
  trial.send_seconds = seconds_of(run.burst.send_time);
  if (run.result) {
    trial.received = run.result->received;
    trial.receiver_drops = run.result->host_drops;
    trial.receiver_below_socket = run.result->below_socket_drops;
    // Dividing by 1e6 rather than an integer keeps the fraction: 250000 microseconds become 0.25
    // s.
    trial.spread_seconds = run.result->arrival_spread_microseconds / 1e6;
  }
  if (run.queueing_delay && run.queueing_delay->all) {
    trial.max_delay_seconds = run.queueing_delay->all->max;
  }
  return trial;
}

// The keys up to the sender's drops are written for each burst; those that need a result follow
// only if one came, and `result` says which kind of line it is.
std::string trial_json(const TrialRun& run, std::chrono::system_clock::time_point when) {
  nlohmann::json line = {
      {"time", rfc3339(when)},
      {"threads", run.counts.threads},
      {"packets", run.counts.packets},
      {"size", run.size},
      {"train", run.train},
      {"expected", expected_of(run)},
      {"send_seconds", seconds_of(run.burst.send_time)},
      {"unsent", run.burst.unsent},
      {"sender_waits", run.burst.waited},
      {"result", run.result.has_value()},
  };
  add_path(line, run.server);
  // Tells two cases apart: counters read without a drop give at_most 0 and a null device, while
  // counters that were not read make the whole entry null.
  if (run.burst.host_counters_read) {
    const std::optional<SenderHostDrops>& drops = run.burst.host_drops;
    line["sender_host_dropped_datagrams"] = {
        {"at_most", drops ? drops->at_most : 0},
        {"device", drops && !drops->device.empty() ? nlohmann::json(drops->device)
                                                   : nlohmann::json(nullptr)}};
  } else {
    line["sender_host_dropped_datagrams"] = nullptr;
  }
  if (run.trial > 0) {
    // Search 0: a small burst after the searches, for random loss.
    line["search"] = run.search;
    line["trial"] = run.trial;
  }
  if (const std::optional<ResultMessage>& result = run.result) {
    line["received"] = result->received;
    // Negative only if more were received than the counts call for; copies have a key of their
    // own.
    line["lost"] = expected_of(run) - result->received;
    line["copies"] = result->copies;
    line["rejected"] = result->rejected;
    line["timeouts"] = result->timeouts;
    // The receiver sends a negative count for drops it could not read; null keeps that from being
    // added up as a number.
    line["host_drops"] =
        result->host_drops < 0 ? nlohmann::json() : nlohmann::json(result->host_drops);
    line["arrival_spread_seconds"] = result->arrival_spread_microseconds / 1e6;
    line["receiver_host_dropped_below_socket"] = result->below_socket_drops < 0
                                                     ? nlohmann::json()
                                                     : nlohmann::json(result->below_socket_drops);
  }
  if (run.queueing_delay) line["queueing_delay"] = delay_json(*run.queueing_delay);
  // Without an indent, dump writes no line breaks, which keeps one record to one line of the file.
  return line.dump();
}

// Spreads cover only the bursts that had a result, and the number printed is theirs, not that of
// all bursts sent.
std::string repeat_summary(const std::vector<TrialRun>& runs) {
  const Counts counts = counts_of(runs);
  // Must come first: without a result there is nothing to take a spread of, and the expected count
  // that the percentages divide by would be 0.
  if (counts.received.empty()) return "No burst had a result.\n";
  const Spread received = spread_of(counts.received);
  const Spread lost = spread_of(counts.lost);
  const auto percent = [&](double value) {
    // With 600 expected, 30 lost make 5.00%.
    return 100.0 * value / static_cast<double>(counts.expected);
  };
  char text[512];
  // Prints whole numbers, so a median of 2.5 loses its half here; the JSON summary keeps it.
  std::snprintf(text, sizeof text,
                "Over %zu bursts: received min %.0f, median %.0f, max %.0f; lost min %.0f "
                "(%.2f%%), median %.0f (%.2f%%), max %.0f (%.2f%%)\n",
                counts.received.size(), received.min, received.median, received.max, lost.min,
                percent(lost.min), lost.median, percent(lost.median), lost.max, percent(lost.max));
  // Copies the text out, because the same buffer is written again for the delays below.
  std::string summary = text;
  const std::vector<double> largest = largest_delays_ms(runs);
  if (!largest.empty()) {
    const Spread delay = spread_of(largest);
    std::snprintf(text, sizeof text,
                  "Largest queueing delay over %zu %s: min %.3f ms, median %.3f ms, max %.3f ms\n",
                  largest.size(), largest.size() == 1 ? "burst" : "bursts", delay.min, delay.median,
                  delay.max);
    summary += text;
  }
  return summary;
}

// `bursts` counts all that were sent and `with_result` those the spreads rest on. Without any
// result, the keys for received and lost are left out altogether.
std::string repeat_json(const std::vector<TrialRun>& runs, double seconds,
                        const SocketAddress& server, std::chrono::system_clock::time_point when) {
  const Counts counts = counts_of(runs);
  nlohmann::json line = {{"summary", "repeat"},
                         {"bursts", runs.size()},
                         {"with_result", counts.received.size()},
                         {"seconds", seconds},
                         {"time", rfc3339(when)}};
  add_path(line, server);
  if (!counts.received.empty()) {
    line["received"] = count_spread_json(spread_of(counts.received));
    line["lost"] = count_spread_json(spread_of(counts.lost));
  }
  if (const std::vector<double> largest = largest_delays_ms(runs); !largest.empty()) {
    const Spread delay = spread_of(largest);
    line["largest_queueing_delay_ms"] = {
        {"min", delay.min}, {"median", delay.median}, {"max", delay.max}};
  }
  return line.dump();
}

// Starts with each figure that may be missing set to null and fills in those the search found, so
// a reader meets the same keys however it ended. The measured buffer is the exception: its key is
// there only with a value.
std::string sweep_json(const Sweep& found, const SweepFigures& figures, double seconds,
                       const SocketAddress& server, std::chrono::system_clock::time_point when) {
  // Indexed by the value of SweepEnd, so the names must stay in the order of its enumerators, and
  // a new ending needs its name here.
  const char* const ends[] = {"done", "receiver_host_drops", "sender_host_drops", "no_result"};
  // Made an array at once, so that a search that found nothing writes [] and not null.
  nlohmann::json per_search = nlohmann::json::array();
  for (const std::int32_t packets : found.largest_whole) {
    // The search counts packets per thread, the report datagrams of the whole burst: 500 packets
    // on 4 threads are written as 2000. The braces widen the value before the product is taken.
    per_search.push_back(std::int64_t{packets} * figures.threads);
  }
  nlohmann::json line = {
      {"summary", "sweep"},
      {"end", ends[static_cast<int>(found.end)]},
      {"threads", figures.threads},
      {"size", figures.size},
      {"searches", found.largest_whole.size()},
      {"searches_asked", found.searches_asked},
      {"trials", found.trials.size()},
      {"trials_repeated", found.trials_repeated},
      {"lossy_trials", figures.lossy_trials},
      {"seconds", seconds},
      {"never_lost", figures.never_lost},
      {"slow_whole_trials", figures.slow_whole_trials},
      {"random_loss",
       {{"sent", found.small_burst_datagrams},
        {"lost", found.small_burst_lost},
        {"losses_below_whole", figures.losses_below_whole},
        {"seen", figures.random_loss},
        {"share", figures.random_share},
        {"share_bound", figures.random_share_bound ? nlohmann::json(*figures.random_share_bound)
                                                   : nlohmann::json(nullptr)},
        {"confidence", LOSS_BOUND_CONFIDENCE},
        {"probe_finished", found.probe_finished},
        {"searched_past", found.searched_past_random_loss}}},
      {"largest_whole_per_search", per_search},
      {"largest_whole_datagrams", nullptr},
      {"largest_whole_bytes", nullptr},
      {"bottleneck_datagrams_per_second", nullptr},
      {"bottleneck_bits_per_second", nullptr},
      {"bottleneck_frame_bits_per_second", nullptr},
      {"bottleneck_wire_bits_per_second", nullptr},
      {"implied_buffer_datagrams", nullptr},
      {"implied_buffer_bytes", nullptr},
      {"implied_buffer_frame_bytes", nullptr},
      {"implied_buffer_ms", nullptr}};
  line["time"] = rfc3339(when);
  add_path(line, server);
  if (figures.largest_whole) {
    line["largest_whole_datagrams"] = count_spread_json(*figures.largest_whole);
    line["largest_whole_bytes"] = figures.largest_whole_bytes;
  }
  // Both forms of the rate are needed, or none is written: a line does not give datagrams per
  // second beside null bits. The three bit rates are one rate, counted at the IP, frame and wire
  // level.
  if (figures.bottleneck_datagrams_per_second && figures.bottleneck_bits_per_second) {
    line["bottleneck_datagrams_per_second"] = *figures.bottleneck_datagrams_per_second;
    line["bottleneck_bits_per_second"] = figures.bottleneck_bits_per_second->ip;
    line["bottleneck_frame_bits_per_second"] = figures.bottleneck_bits_per_second->frame;
    line["bottleneck_wire_bits_per_second"] = figures.bottleneck_bits_per_second->wire;
  }
  // The same rule for the buffer: its size in datagrams, in bytes and in milliseconds goes in
  // together or stays null.
  if (figures.implied_buffer_datagrams && figures.implied_buffer_bytes &&
      figures.implied_buffer_ms) {
    line["implied_buffer_datagrams"] = *figures.implied_buffer_datagrams;
    line["implied_buffer_bytes"] = figures.implied_buffer_bytes->ip;
    line["implied_buffer_frame_bytes"] = figures.implied_buffer_bytes->frame;
    line["implied_buffer_ms"] = *figures.implied_buffer_ms;
  }
  // Kept apart from the implied buffer, so either can be given without the other.
  if (figures.measured_buffer_ms) line["measured_buffer_ms"] = *figures.measured_buffer_ms;
  return line.dump();
}

}  // namespace lumo
