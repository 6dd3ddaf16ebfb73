// Bursts that wait for their results: one, a series of --repeat, or the
// back-to-back search of --sweep, each printed as it ends.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "client/burst.h"
#include "client/sender.h"
#include "client/series_report.h"
#include "common/replaced_file.h"
#include "common/results_file.h"
#include "common/udp_socket.h"

namespace lumo {

/// What every burst of a series shares.
struct Series {
  std::string name;  // the program's, for messages
  BurstPlan measurement;
  /// The announcer: connected to the server, for the results.
  const UdpSocket* announcer = nullptr;
  std::chrono::seconds wait{};
  /// --gap, the pause between bursts, where given: else DEFAULT_GAP
  /// between those of --repeat, and a search's as each trial needs
  /// (rest_after).
  std::optional<std::chrono::milliseconds> gap;
  int repeats = 1;
  /// --results, where given.
  ResultsFile* results = nullptr;
  /// --plot, where given, and the path it was given as.
  const ReplacedFile* plot = nullptr;
  std::string plot_path;
  std::string results_path;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  /// Where the senders build their datagrams, kept from burst to burst.
  SenderRooms* rooms = nullptr;
};

/// Sends one burst of `counts` and waits for its result: prints the notes
/// of the burst on standard error, and why there is no result. `search`
/// and `trial` number it within --sweep (0 outside it); `results_came`
/// says that earlier bursts of the run had theirs, for the reason why this
/// one has none; `wait`, where given, is the wait for its result in place
/// of the series'.
TrialRun run_trial(const Series& series, const InitialMessage& counts, int search = 0,
                   int trial = 0, bool results_came = false,
                   std::optional<std::chrono::milliseconds> wait = std::nullopt);

/// One burst and its result, as a burst with --wait prints it. Returns
/// the exit status.
int run_waiting_burst(const Series& series);

/// The burst `repeats` times, each with its result, then the summary.
/// Returns the exit status.
int run_repeat(const Series& series);

/// The back-to-back search, `repeats` times, a line per trial, then what it
/// found. Returns the exit status.
int run_sweep(const Series& series);

}  // namespace lumo
