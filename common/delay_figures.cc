/*
 * Reduces one burst's send and arrival times to figures and puts these into words or JSON.
 * delay_figures has queueing_delays join the two lists and summarize_delays condense the result;
 * delay_note and delay_json then read the same DelayFigures. Summaries hold seconds, and both
 * outputs multiply by 1000 to show milliseconds.
 */
#include "common/delay_figures.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace lumo {
namespace {

const char* clock_name(SendClock clock) { return clock == SendClock::kernel ? "kernel" : "user"; }

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000);
  return text;
}

// The member pointer picks the field, so all the times share one rule: a missing summary gives
// null, not a 0 that would look like a measured delay.
nlohmann::json ms_or_null(const std::optional<DelaySummary>& summary, double DelaySummary::*field) {
  return summary ? nlohmann::json((*summary).*field * 1000) : nlohmann::json(nullptr);
}

}  // namespace

DelayFigures delay_figures(std::span<const SendStamp> sends, std::span<const ArrivalStamp> arrivals,
                           std::int32_t table_datagrams, std::int32_t table_received,
                           SendClock clock) {
  QueueingDelays delays = queueing_delays(sends, arrivals);
  // Filled by position, so the values must follow the order of DelayFigures' members. The two
  // table counts have the same type, and swapping them would still compile.
  return {summarize_delays(std::move(delays.delays)),
          summarize_delays(std::move(delays.host_delays)),
          delays.joined,
          delays.unjoined,
          table_datagrams,
          table_received,
          clock,
          delays.rx_coalesced};
}

std::optional<std::string> delay_note(const DelayFigures& delay) {
  // The table's size decides here, not how much of it came: a table of 3 with 0 received still
  // gets a note.
  if (delay.table_datagrams == 0) return std::nullopt;
  const std::string came = std::to_string(delay.table_received) + " of " +
                           std::to_string(delay.table_datagrams) + " datagrams of send times came";
  // Has to come before `*delay.all` is read below.
  if (!delay.all) {
    return "Note: no datagram of this burst could be joined to a send time (" + came +
           "): no queueing delay\n";
  }
  const DelaySummary& all = *delay.all;
  std::string note = "Queueing delay during the burst: median " + milliseconds(all.p50) + ", 90% " +
                     milliseconds(all.p90) + ", 99% " + milliseconds(all.p99) + ", at most " +
                     milliseconds(all.max) + " (relative one-way, " + clock_name(delay.clock) +
                     " times";
  if (delay.rx_coalesced) note += ", one for each train the receiving host read as one";
  note += ")";
  // The host's share can be missing although the whole delay is known, so it is tested on its own.
  if (delay.host) {
    note += "; of it in the sender's own queue: median " + milliseconds(delay.host->p50) +
            ", at most " + milliseconds(delay.host->max);
  }
  // Arrivals without a send time are not part of the figures above, so their number is told with
  // the share of the table that came.
  if (delay.unjoined > 0) {
    note += "; " + std::to_string(delay.unjoined) +
            (delay.unjoined == 1 ? " datagram" : " datagrams") + " without a send time (" + came +
            ")";
  }
  return note + "\n";
}

nlohmann::json delay_json(const DelayFigures& delay) {
  // Every key is present even without figures: times are then null and the host's count is 0, so a
  // reader need not test for missing keys.
  return {
      {"p50_ms", ms_or_null(delay.all, &DelaySummary::p50)},
      {"p90_ms", ms_or_null(delay.all, &DelaySummary::p90)},
      {"p99_ms", ms_or_null(delay.all, &DelaySummary::p99)},
      {"max_ms", ms_or_null(delay.all, &DelaySummary::max)},
      {"datagrams", delay.joined},
      {"without_send_time", delay.unjoined},
      {"clock", clock_name(delay.clock)},
      {"rx_stamps_coalesced", delay.rx_coalesced},
      {"sender_host",
       {{"p50_ms", ms_or_null(delay.host, &DelaySummary::p50)},
        {"max_ms", ms_or_null(delay.host, &DelaySummary::max)},
        {"datagrams", delay.host ? delay.host->count : 0}}},
      {"send_time_datagrams",
       {{"table", delay.table_datagrams}, {"received", delay.table_received}}},
  };
}

}  // namespace lumo
