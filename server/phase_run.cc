#include "server/phase_run.h"

#include <algorithm>

#include "server/queue_size.h"
#include "server/reading_phase.h"

namespace lumo {

namespace {

// The status line after a wait without a datagram: what the phase has
// counted and taken so far, what is missing, and the most time until the
// report.
void show_progress(ProgressLine& progress, std::int32_t received, std::int32_t iterations,
                   std::int32_t expected, const LoopSettings& settings,
                   std::span<const UdpSocket> sockets, std::optional<std::uint32_t> drops_before,
                   std::chrono::steady_clock::time_point now,
                   std::chrono::steady_clock::time_point last_read) {
  const std::int32_t left = expected - iterations;
  auto at_most =
      std::chrono::duration_cast<std::chrono::seconds>(settings.times.read_timeout * left);
  if (settings.times.idle) {
    const auto idle_left =
        std::chrono::duration_cast<std::chrono::seconds>(*settings.times.idle - (now - last_read));
    at_most = std::min(at_most, std::max(idle_left, std::chrono::seconds{0}));
  }
  std::optional<std::uint32_t> drops = dropped_in(sockets);
  if (drops && drops_before) *drops -= *drops_before;
  const bool suggest_idle = !settings.times.idle && at_most > std::chrono::minutes{1};
  progress.update(received, expected, at_most, drops_before ? drops : std::nullopt, suggest_idle);
}
}  // namespace

// In a group a reader reads no more often than it holds claims on the
// group's iterations, one a read, so that the group, like one reader, never
// reads a plain datagram beyond the phase; it claims once its socket is
// readable (or the last batch was full), never while it waits, and gives
// back the claims of reads it did not make.
bool read_in_group(PhaseRun& run, std::chrono::milliseconds timeout) {
  DatagramStream& stream = run.stream;
  if (stream.pending()) return true;
  for (int look = run.batch_full ? 0 : 1; look < 2; ++look) {
    if (look == 1 && stream.wait_readable(run.socket, timeout, run.settings.times.stop_fd) !=
                         WaitResult::readable) {
      return false;
    }
    run.held = run.share->claim(BatchReceiver::MAX_BATCH);
    if (run.held == 0) {
      // Every iteration left is another reader's to take.
      run.share->pause();
      return false;
    }
    if (stream.read(run.socket, run.held)) {
      run.share->release(run.held - stream.batch());
      run.held = stream.batch();
      return true;
    }
    run.share->release(run.held);
    run.held = 0;
  }
  return false;
}

Quiet after_quiet_wait(PhaseRun& run, const DatagramTally& tally, bool idle_up,
                       const StopFlag& stop) {
  run.batch_full = false;
  if (!run.shared()) return idle_up && !stop ? Quiet::idle : Quiet::timeout;
  run.publish(tally);
  // Only the lead counts the group's timeouts: one for each read timeout in
  // which no reader read anything.
  if (!run.lead) return Quiet::again;
  const std::chrono::steady_clock::time_point now = run.clock.now();
  if (const std::int64_t seen = run.share->reads(); seen != run.group_reads) {
    run.group_reads = seen;
    run.last_read = run.quiet_from = now;
    return Quiet::again;
  }
  if (idle_up && !stop) {
    // Idle only where no socket of the group holds anything and no reader
    // is judging what it read.
    if (wait_any_readable(run.sockets, std::chrono::milliseconds{0}) == NONE_READABLE &&
        !run.share->others_pending(run.reader)) {
      return Quiet::idle;
    }
    run.last_read = run.quiet_from = now;
    return Quiet::again;
  }
  if (now - run.quiet_from < run.settings.times.read_timeout) return Quiet::again;
  run.quiet_from = now;
  return run.share->claim(1) == 0 ? Quiet::again : Quiet::timeout;
}

void count_timeout(PhaseRun& run, DatagramTally& tally, PhaseResult& result) {
  ++tally.iterations;
  ++result.timeouts;
  if (run.lead && run.settings.report.progress != nullptr) {
    const bool shared = run.shared();
    show_progress(
        run.progress, shared ? run.share->received() : tally.received,
        shared ? tally.iterations + run.share->others_iterations(run.reader) : tally.iterations,
        run.expected, run.settings, run.sockets, run.drops_before, run.clock.now(), run.last_read);
  }
  run.publish(tally);
}

void note_batch(PhaseRun& run, int batch, const DatagramTally& tally) {
  run.batch_full = run.stream.batch() == (run.shared() ? BatchReceiver::MAX_BATCH : batch);
  ++run.reads;
  if (run.timed) run.last_read = run.quiet_from = run.clock.now();
  run.publish(tally);
}

// In a group, the iterations the read in hand may take: what is held
// beyond one for each read after it, and where a train asks for more, what
// the group gives; none or fewer where the rest is other readers'. Where
// the group has nothing more to give, the read in hand takes what this
// reader holds: the reads after it then lie beyond the phase, as the rest
// of a train does, and stay for the waiting phase. Kept back for them, the
// last claims would hold every reader in a pause that never ends.
std::int32_t claim_for_read(PhaseRun& run) {
  const long wanted = std::max<long>(run.stream.train().count, 1);
  std::int32_t allowed = run.held - (run.stream.reads_left() - 1);
  if (allowed < wanted) {
    const std::int32_t more =
        run.share->claim(static_cast<std::int32_t>(std::min<long>(wanted - allowed, MAX_PAIRS)));
    run.held += more;
    allowed += more;
  }
  if (allowed <= 0) allowed = static_cast<std::int32_t>(std::min<long>(run.held, wanted));
  return allowed;
}

// A burst of larger datagrams needs more room than its announcement told
// of: in a group the reader tells the group, and the lead asks for every
// socket.
void size_queue(PhaseRun& run, std::int32_t datagram_size) {
  QueueKeeper* const queue = run.settings.queue.keeper;
  if (queue == nullptr) return;
  const long charge = run.settings.queue.charge;
  if (datagram_size > run.sized_for) {
    run.sized_for = datagram_size;
    if (run.shared()) {
      run.share->note_size(run.sized_for);
    } else {
      queue->ask(run.socket, queue_ask(run.expected, run.sized_for, charge));
    }
  }
  if (run.shared() && run.lead && run.share->largest_size() > run.group_sized_for) {
    run.group_sized_for = run.share->largest_size();
    for (const UdpSocket& each : run.sockets) {
      queue->ask(each, queue_ask(run.expected, run.group_sized_for, charge));
    }
  }
}

PhaseResult finish(PhaseRun& run, const DatagramTally& tally, PhaseResult& result) {
  if (run.shared()) {
    run.share->release(run.held);
    run.publish(tally);
    run.share->end();
  }
  static_cast<DatagramTally&>(result) = tally;
  if (run.timed) {
    result.duration = run.clock.now() - run.started;
    result.first_arrival = run.first_arrival;
    result.last_arrival = run.last_arrival;
    result.first_read = run.first_accepted_read;
    result.last_read = run.last_accepted_read;
    result.arrival = arrival_spread(result);
  }
  return result;
}

}  // namespace lumo
