// What lumotx records of a series of bursts: one JSON object per burst for
// --results, the summary of --repeat, and the JSON of a series' summary.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/burst.h"
#include "client/sweep.h"
#include "client/sweep_figures.h"
#include "common/delay_figures.h"
#include "common/result_message.h"

namespace lumo {

/// One burst and the result that came back for it, if any.
struct TrialRun {
  /// The server it went to.
  SocketAddress server;
  /// Its search and its number among all the trials of --sweep, from 1; 0
  /// outside a search.
  int search = 0;
  int trial = 0;
  InitialMessage counts;
  std::int32_t size = DATAGRAM_SIZE;
  /// The most datagrams a call handed the stack.
  int train = 1;
  BurstOutcome burst;
  std::optional<ResultMessage> result;
  /// How long after the burst's last datagram had left its result came.
  std::chrono::milliseconds result_delay{};
  /// The queueing delay the result carried, where it asked for one and
  /// lumorx measured it.
  std::optional<DelayFigures> queueing_delay;
};

/// The search's figures of a burst that has its result.
Trial trial_of(const TrialRun& run);

/// The JSON object of one burst, reported at `when`, as one line.
std::string trial_json(const TrialRun& run, std::chrono::system_clock::time_point when);

/// The line after the bursts of --repeat: min / median / max of the
/// received count and of the loss, over the bursts with a result; and of
/// the largest queueing delay, where lumorx measured it.
std::string repeat_summary(const std::vector<TrialRun>& runs);

/// The JSON object that ends the record of --repeat to `server`, reported
/// at `when`, as one line.
std::string repeat_json(const std::vector<TrialRun>& runs, double seconds,
                        const SocketAddress& server, std::chrono::system_clock::time_point when);

/// The JSON object that ends the record of --sweep to `server`, reported
/// at `when`, as one line.
std::string sweep_json(const Sweep& found, const SweepFigures& figures, double seconds,
                       const SocketAddress& server, std::chrono::system_clock::time_point when);

}  // namespace lumo
