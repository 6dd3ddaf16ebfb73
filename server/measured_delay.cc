/*
 * Joins the send and arrival times of one burst and tells the outcome as a console note and as a
 * JSON object. measured_delay makes the join once and keeps it with the counts of the sender's
 * table; delay_note and delay_json then summarize that record independently, so neither needs the
 * other to run first. Delays are held in seconds and become milliseconds only on output.
 */
#include "server/measured_delay.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace lumo {
namespace {

const char* clock_name(SendClock clock) { return clock == SendClock::kernel ? "kernel" : "user"; }

// Rounds to the microsecond: 0.0123456 s gives 12.346 ms.
std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000);
  return text;
}

// The member pointer picks the figure, so one helper serves the percentiles and the maximum. No
// summary gives null, which a reader can tell from a delay of 0.
nlohmann::json ms_or_null(const std::optional<DelaySummary>& summary, double DelaySummary::*field) {
  return summary ? nlohmann::json((*summary).*field * 1000) : nlohmann::json(nullptr);
}

}  // namespace

MeasuredDelay measured_delay(std::span<const SendStamp> sends,
                             std::span<const ArrivalStamp> arrivals, std::int32_t table_datagrams,
                             std::int32_t table_received, SendClock clock) {
  return {queueing_delays(sends, arrivals), table_datagrams, table_received, clock};
}

std::string delay_note(const MeasuredDelay& delay, const std::string& announcer) {
  // Tested before the summary: without a table the next note would only report 0 of 0.
  if (delay.table_datagrams == 0) {
    return "Note: the send times of this burst did not come from " + announcer +
           " (lumotx --queueing-delay hands them over while it waits for the result): no "
           "queueing delay\n";
  }
  const std::optional<DelaySummary> summary = summarize_delays(delay.delays.delays);
  if (!summary) {
    return "Note: no datagram of this burst could be joined to a send time (" +
           std::to_string(delay.table_received) + " of " + std::to_string(delay.table_datagrams) +
           " datagrams of send times came): no queueing delay\n";
  }
  // The bracket opened in this text stays open for the remark on coalesced trains and is closed
  // after it.
  std::string note = "Queueing delay during the burst: median " + milliseconds(summary->p50) +
                     ", 90% " + milliseconds(summary->p90) + ", 99% " + milliseconds(summary->p99) +
                     ", at most " + milliseconds(summary->max) + " (relative one-way, " +
                     clock_name(delay.clock) + " times";
  if (delay.delays.rx_coalesced) note += ", one for each train this host read as one";
  note += ")";
  if (const std::optional<DelaySummary> host = summarize_delays(delay.delays.host_delays)) {
    note += "; of it in the sender's own queue: median " + milliseconds(host->p50) + ", at most " +
            milliseconds(host->max);
  }
  if (delay.delays.unjoined > 0) {
    // The unjoined count is of the burst's datagrams; the two in brackets are of the datagrams
    // that carry send times.
    note += "; " + std::to_string(delay.delays.unjoined) +
            (delay.delays.unjoined == 1 ? " datagram" : " datagrams") + " without a send time (" +
            std::to_string(delay.table_received) + " of " + std::to_string(delay.table_datagrams) +
            " datagrams of send times came)";
  }
  return note + "\n";
}

nlohmann::json delay_json(const MeasuredDelay& delay) {
  const std::optional<DelaySummary> summary = summarize_delays(delay.delays.delays);
  const std::optional<DelaySummary> host = summarize_delays(delay.delays.host_delays);
  // The keys are the same with or without delays: missing figures become null and the sender's
  // count 0.
  return {
      {"p50_ms", ms_or_null(summary, &DelaySummary::p50)},
      {"p90_ms", ms_or_null(summary, &DelaySummary::p90)},
      {"p99_ms", ms_or_null(summary, &DelaySummary::p99)},
      {"max_ms", ms_or_null(summary, &DelaySummary::max)},
      {"datagrams", delay.delays.joined},
      {"without_send_time", delay.delays.unjoined},
      {"clock", clock_name(delay.clock)},
      {"rx_stamps_coalesced", delay.delays.rx_coalesced},
      {"sender_host",
       {{"p50_ms", ms_or_null(host, &DelaySummary::p50)},
        {"max_ms", ms_or_null(host, &DelaySummary::max)},
        {"datagrams", host ? host->count : 0}}},
      {"send_time_datagrams",
       {{"table", delay.table_datagrams}, {"received", delay.table_received}}},
  };
}

}  // namespace lumo
