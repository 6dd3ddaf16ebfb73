/*
 * Runs bursts that wait for their results, and turns what came back into printed lines, records
 * and an exit status. run_trial does one burst from sending to record, and the three entry points
 * differ in how often they call it and with which counts; in a search, sweep() picks the counts
 * and calls back for each trial. Results go to series.out, notes and reasons to series.err, and
 * JSON lines to the results file where there is one. The bursts share one announcer socket and so
 * run one after another.
 */
#include "client/series.h"

#include <thread>

#include "client/client_options.h"
#include "client/result_deadline.h"
#include "client/result_wait.h"
#include "client/sweep_plot.h"
#include "client/sweep_report.h"
#include "client/trial_rest.h"
#include "common/console.h"

namespace lumo {
namespace {

using Clock = std::chrono::steady_clock;

// Taken from the steady clock, so a change of the system's time during a long series does not
// alter the duration.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Does nothing without a results file. Otherwise the outcome of the append goes to tell_append
// along with the error stream, and the series goes on either way.
void record(const Series& series, const std::string& line) {
  if (series.results != nullptr) {
    tell_append(series.err, series.name, series.results_path, series.results->append(line));
  }
}

// What the result told of the queueing delay, for standard error.
std::string delay_news(const ResultWait& wait, const std::string& name) {
  // The tests run from the least known to the most: no delay message at all, then one without a
  // measurement, then a measurement. The last step dereferences the delay and relies on the test
  // before it.
  if (!wait.delay_came) {
    return name +
           ": lumorx sent no queueing delay with its result: it does not measure one (an older "
           "lumorx)\n";
  }
  if (!wait.queueing_delay) {
    return name +
           ": lumorx measured no queueing delay: its system notes no arrival times, or no "
           "datagram of the burst came\n";
  }
  return delay_note(*wait.queueing_delay)
      .value_or(name + ": lumorx got none of this burst's send times: no queueing delay\n");
}

}  // namespace

// Sends under a fresh identity, waits for the result that belongs to it, prints the notes and
// records the trial. A missing result is no error here: the run comes back with `result` empty,
// and the caller decides what that means for its exit status.
TrialRun run_trial(const Series& series, const InitialMessage& counts, int search, int trial,
                   bool results_came, std::optional<std::chrono::milliseconds> wait_for) {
  const std::chrono::milliseconds limit = wait_for.value_or(series.wait);
  // A copy, because the counts and the identity change with each burst while the series' plan is
  // shared by them all.
  BurstPlan measurement = series.measurement;
  measurement.initial_message = counts;
  // The send times and the wait below both carry this identity, so it must be set before the burst
  // goes out.
  measurement.burst_identity = new_burst_identity();
  // A result that came too late for an earlier burst is not this one's.
  drain(*series.announcer);
  TrialRun run;
  run.server = measurement.server_address;
  run.search = search;
  run.trial = trial;
  run.counts = counts;
  run.size = measurement.size;
  run.train = measurement.train;
  run.burst = run_burst(*series.announcer, measurement, *series.rooms);
  // The notes that follow go to another stream; flushing first keeps the two in order where both
  // end on one terminal.
  std::fflush(series.out);
  note_sender_host(run.burst, series.name, series.err);
  // The send times, for lumorx to ask for before it replies.
  const std::vector<TimesDatagram> table =
      measurement.note_every_send ? times_table(*measurement.burst_identity, run.burst.send_stamps,
                                                run.burst.clock, measurement.key)
                                  : std::vector<TimesDatagram>{};
  const ResultWait wait =
      wait_for_result(*series.announcer, counts, *measurement.burst_identity, limit,
                      {measurement.server_address, run.burst.last_sent, measurement.key, table,
                       measurement.note_every_send});
  run.result = wait.result;
  run.result_delay = wait.delay;
  run.queueing_delay = wait.queueing_delay;
  // A search tells each trial's delay in its results and the buffer's in
  // its summary; a burst of its own, on standard error after the counts.
  if (measurement.note_every_send && wait.result && trial == 0) {
    std::fputs(delay_news(wait, series.name).c_str(), series.err);
  }
  // A negative count means that the receiver could not tell, so only a count above zero is news.
  if (wait.result && wait.result->below_socket_drops > 0) {
    std::fprintf(series.err,
                 "%s: lumorx's host dropped up to %d datagrams below its socket during this burst "
                 "(its interface or backlog; lumorx's note says where): that loss is that host's, "
                 "not the path's\n",
                 series.name.c_str(), wait.result->below_socket_drops);
  }
  if (!wait.result) {
    // A search's trials are named, as their lines are.
    const std::string which = trial > 0 ? "trial " + std::to_string(trial) + ": " : "";
    std::fprintf(series.err, "%s: %s%s\n", series.name.c_str(), which.c_str(),
                 no_result_reason(wait, measurement.server_address, limit, results_came).c_str());
  }
  // Recorded with or without a result, so the file also shows the bursts that went unanswered.
  record(series, trial_json(run, std::chrono::system_clock::now()));
  return run;
}

// The note on unsent datagrams is printed in either case, but a missing result decides the exit
// status ahead of it.
int run_waiting_burst(const Series& series) {
  const InitialMessage& counts = series.measurement.initial_message;
  const TrialRun run = run_trial(series, counts);
  if (run.result) {
    std::fputs(result_lines(*run.result).c_str(), series.out);
    std::fflush(series.out);
  }
  const bool unsent = note_unsent(run.burst, counts, series.name, series.err);
  if (!run.result) return EXIT_NO_RESULT;
  return unsent ? EXIT_FAILED : 0;
}

// The exit status keeps the worst that happened: a missing result replaces a failed send and is
// not replaced by a later one. Unsent datagrams in burst 1, no result in burst 2 and unsent ones
// again in burst 3 end as EXIT_NO_RESULT.
int run_repeat(const Series& series) {
  const InitialMessage& counts = series.measurement.initial_message;
  const Clock::time_point started = Clock::now();
  std::vector<TrialRun> runs;
  int status = 0;
  for (int burst = 1; burst <= series.repeats; ++burst) {
    // Pauses between bursts only, so three bursts make two pauses and none follows the last.
    if (burst > 1) std::this_thread::sleep_for(series.gap.value_or(DEFAULT_GAP));
    std::fprintf(series.out, "Burst %d of %d\n", burst, series.repeats);
    runs.push_back(run_trial(series, counts));
    // Refers into the vector, so it holds only until the next push_back, which may move the runs.
    const TrialRun& run = runs.back();
    if (run.result) std::fputs(result_lines(*run.result).c_str(), series.out);
    std::fflush(series.out);
    // note_unsent stands first because it also prints: after the status test, its note would be
    // missing for each burst once the status is set.
    if (note_unsent(run.burst, counts, series.name, series.err) && status == 0) {
      status = EXIT_FAILED;
    }
    if (!run.result) status = EXIT_NO_RESULT;
  }
  std::fputs(repeat_summary(runs).c_str(), series.out);
  std::fflush(series.out);
  record(series, repeat_json(runs, seconds_since(started), series.measurement.server_address,
                             std::chrono::system_clock::now()));
  return status;
}

int run_sweep(const Series& series) {
  const std::int32_t threads = series.measurement.initial_message.threads;
  const Clock::time_point started = Clock::now();
  // Counts on across all searches. The first trial gets number 1, and a number above 0 is what
  // marks a run as part of a search.
  int tried = 0;
  bool results_came = false;
  // The trial just before, for the rest that follows it; empty before the first trial and after
  // one without a result.
  std::optional<Trial> last;
  // The delays of the results so far, and the results missed in a row: a
  // lost result costs a moment, not the whole wait.
  ResultDelays delays;
  int missed = 0;
  // What sweep() calls for each trial: it rests, sends, keeps the state above up to date and
  // prints the line. An empty return tells the search that no result came.
  const auto run_one = [&](std::int32_t packets, int search) -> std::optional<Trial> {
    if (tried > 0) std::this_thread::sleep_for(rest_after(last, series.gap));
    const TrialRun run = run_trial(series, {threads, packets}, search, ++tried, results_came,
                                   delays.deadline(missed, series.wait));
    note_unsent(run.burst, run.counts, series.name, series.err);
    // Cleared before the result is looked at, so that after a missing one the next rest is not
    // reckoned from an older trial.
    last.reset();
    if (!run.result) {
      ++missed;
      return std::nullopt;
    }
    missed = 0;
    results_came = true;
    const Trial trial = trial_of(run);
    // Lossy and whole trials are told apart here, and the delays gathered set the deadline for the
    // next result.
    delays.add(!trial.whole(), run.result_delay);
    last = trial;
    std::fputs(trial_line(run.trial, trial).c_str(), series.out);
    std::fflush(series.out);
    return trial;
  };
  const Sweep found = sweep(series.repeats, MIN_PACKETS, MAX_PACKETS, run_one);
  const SweepFigures figures = sweep_figures(found, threads, series.measurement.size,
                                             series.measurement.server_address.family() == AF_INET6,
                                             series.measurement.route_mtu);
  if (series.plot != nullptr) {
    const SocketAddress& server = series.measurement.server_address;
    const std::string path =
        (server.family() == AF_INET6 ? "[" + server.text() + "]" : server.text()) + ":" +
        std::to_string(server.port());
    // The picture is an extra: failing to write it is reported, but the summary, the record and
    // the exit status come out as they would without it.
    if (const Status replaced = series.plot->replace(
            sweep_plot_svg(found, figures, {path, std::chrono::system_clock::now()}));
        !replaced.ok()) {
      std::fprintf(series.err, "%s: cannot replace the picture %s: %s\n", series.name.c_str(),
                   printable(series.plot_path).c_str(), replaced.text().c_str());
    }
  }
  std::fputs(sweep_summary(found, figures).c_str(), series.out);
  std::fprintf(series.out, "The search took %.1f s.\n", seconds_since(started));
  std::fflush(series.out);
  record(series, sweep_json(found, figures, seconds_since(started),
                            series.measurement.server_address, std::chrono::system_clock::now()));
  // Drops on either host end the search as failed, since the loss then says nothing sure of the
  // path. The switch has no default, so a compiler can warn when a new ending is not handled.
  switch (found.end) {
    case SweepEnd::done:
      return 0;
    case SweepEnd::no_result:
      return EXIT_NO_RESULT;
    case SweepEnd::receiver_host_drops:
    case SweepEnd::sender_host_drops:
      break;
  }
  return EXIT_FAILED;
}

}  // namespace lumo
