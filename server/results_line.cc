/*
 * Builds the JSON record of one measurement. Counts come straight from the measurement, while the
 * loss figures are worked out afresh from its record of arrivals. The object is first filled with
 * what is always known, then completed with the optional figures, and last written out as text.
 * Optional figures follow two conventions: some keys are set to null first and overwritten when
 * there is a value, others are added only when they apply, so a reader of the line has to allow
 * for both.
 */
#include "server/results_line.h"

#include <nlohmann/json.hpp>

#include "common/results_file.h"
#include "common/utc_time.h"

namespace lumo {
namespace {

// Keeps the fraction, as the count is a double: 20 ms gives 0.02.
double seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

std::string results_line(const Measured& measured, std::optional<std::int32_t> replies_withheld) {
  const PhaseResult& result = measured.result;
  // The line has no map: one column is enough.
  const LossPattern pattern = loss_pattern(measured.announced.threads, measured.announced.packets,
                                           measured.arrived.as_arrived(), 1);
  // Declared as an array so that it stays one, written as [], even if there are no threads to add.
  nlohmann::json per_thread = nlohmann::json::array();
  for (std::size_t thread = 0; thread < pattern.per_thread.size(); ++thread) {
    per_thread.push_back({{"thread", thread},
                          {"received", pattern.per_thread[thread].received},
                          {"longest_loss_run", pattern.per_thread[thread].longest_run}});
  }
  // The order of the keys here is for reading only: nlohmann::json sorts them by name when it
  // writes the object.
  nlohmann::json line = {
      {"time", rfc3339(measured.when)},
      {"port", measured.port},
      {"threads", measured.announced.threads},
      {"packets", measured.announced.packets},
      {"expected", measured.expected()},
      {"received", result.received},
      {"lost", measured.lost()},
      {"copies", result.copies},
      {"rejected", result.rejected},
      {"timeouts", result.timeouts},
      {"host_drops", nullptr},
      {"duration_seconds", seconds(result.duration)},
      {"arrival_seconds", seconds(result.arrival)},
      {"reordered", result.reordered},
      {"accepted_bytes", result.accepted_bytes},
      {"datagram_size", result.datagram_size},
      {"per_thread", per_thread},
      {"loss_runs", pattern.runs},
      {"longest_loss_run", pattern.longest_run},
      {"mean_loss_run", pattern.mean_run},
      {"losses_by_tenth", pattern.by_position},
  };
  if (measured.host_drops) line["host_drops"] = *measured.host_drops;
  line["host_limited"] = measured.host_limited;
  // The classes the counted datagrams arrived with, by their TOS byte.
  nlohmann::json classes = nlohmann::json::object();
  // The index is the whole TOS byte, and classes without datagrams are left out: 5 datagrams at
  // index 184 give {"184": 5}, and none at all gives an empty object, not null.
  for (std::size_t tos = 0; tos < result.by_traffic_class.size(); ++tos) {
    if (result.by_traffic_class[tos] > 0)
      classes[std::to_string(tos)] = result.by_traffic_class[tos];
  }
  line["by_traffic_class"] = classes;
  line["announcer"] = nullptr;
  // Without a known announcer there is no address to print, and the null set above stays.
  if (measured.announcer.family() != AF_UNSPEC) {
    line["announcer"] = {{"address", measured.announcer.host_text()},
                         {"port", measured.announcer.port()}};
  }
  line["from_other_hosts"] = result.from_other_hosts;
  line["other_hosts"] = result.other_hosts;
  line["ignored"] = measured.ignored;
  line["ignored_not_unicast"] = measured.ignored_not_unicast;
  // Left out when there is no value, so that a count of 0 can be told from a count that was not
  // kept.
  if (measured.ignored_unauthenticated) {
    line["ignored_unauthenticated"] = *measured.ignored_unauthenticated;
  }
  if (replies_withheld) line["replies_withheld"] = *replies_withheld;
  line["host_dropped_below_socket"] = nullptr;
  // The condition tests whether the optional holds a value, not whether anything was dropped: a
  // value with zero drops still gives an object, and null means that nothing is known.
  if (const std::optional<BelowSocketDrops>& below = measured.below_socket) {
    nlohmann::json backlog = nlohmann::json::object();
    // JSON keys are text, so the CPU number is turned into a string. CPUs that are not in the list
    // get no entry.
    for (const BacklogDrops& cpu : below->backlog) backlog[std::to_string(cpu.cpu)] = cpu.dropped;
    line["host_dropped_below_socket"] = {
        {"at_most", below->at_most()},       {"device", below->device},
        {"receive_ring", below->ring},       {"device_dropped", below->device_dropped},
        {"ingress_policer", below->ingress}, {"backlog_by_cpu", backlog}};
  }
  line["queue_bytes"] = nullptr;
  if (measured.queue_bytes) line["queue_bytes"] = *measured.queue_bytes;
  line["dropped_before_queue_sized"] = nullptr;
  if (measured.dropped_before_queue_sized) {
    line["dropped_before_queue_sized"] = *measured.dropped_before_queue_sized;
  }
  line["queue_sized_seconds"] = nullptr;
  if (measured.queue_sized_after)
    line["queue_sized_seconds"] = seconds(*measured.queue_sized_after);
  if (measured.queueing_delay) line["queueing_delay"] = delay_json(*measured.queueing_delay);
  // These bounds are written only for a measurement marked host_limited, so check that flag or the
  // key's presence before reading them.
  if (measured.host_limited) {
    line["host_dropped_datagrams"] = {{"at_least", measured.host_dropped.at_least},
                                      {"at_most", measured.host_dropped.at_most}};
  }
  // Called without an indent, dump writes a single line, and line feeds inside strings are
  // escaped; one record per line depends on this.
  return line.dump();
}

}  // namespace lumo
