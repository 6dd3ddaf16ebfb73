#include "server/reading_phase.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "server/phase_run.h"
#include "server/reading_phase_judge.h"

namespace lumo {

ReadingPhase::ReadingPhase(const PhaseClock& clock) : clock_(clock) {}

void ReadingPhase::note_other_host(const SocketAddress& source, PhaseResult& result) {
  for (std::size_t i = 0; i < others_seen_; ++i) {
    if (same_host(others_[i], source)) return;
  }
  if (others_seen_ < MAX_OTHER_HOSTS) others_[others_seen_++] = source;
  result.other_hosts = static_cast<std::int32_t>(others_seen_);
}

namespace {

// After a read was judged, of which `counted` datagrams were new and which
// took the iterations from `iterations_before`: the queue, the classes,
// the times, and in a group the claims that copies left.
[[gnu::always_inline]] inline void after_read(PhaseRun& run, const DatagramTally& tally,
                                              std::int32_t counted, std::int32_t iterations_before,
                                              PhaseResult& result) {
  if (tally.datagram_size > run.sized_for || (run.shared() && run.lead)) {
    size_queue(run, tally.datagram_size);
  }
  if (counted > 0) {
    if (const int tos = run.stream.traffic_class(); tos >= 0) {
      result.by_traffic_class[static_cast<std::size_t>(tos)] += counted;
    }
    if (run.timed) {
      if (run.first_accepted_read == std::chrono::steady_clock::time_point{}) {
        run.first_accepted_read = run.last_read;
        run.first_arrival = run.stream.arrival();
      }
      run.last_accepted_read = run.last_read;
      run.last_arrival = run.stream.arrival();
    }
  }
  run.held -= tally.iterations - iterations_before;
  if (run.shared() && !run.stream.pending()) {
    run.share->release(run.held);
    run.held = 0;
    run.publish(tally);
  }
}

}  // namespace

PhaseResult ReadingPhase::run(const UdpSocket& socket, DatagramStream& stream,
                              const InitialMessage& announced, const LoopSettings& settings,
                              const StopFlag& stop,
                              const SocketAddress& announcer, PhaseShare* share,
                              std::size_t reader) {
  seen_.clear();
  copied_.clear();
  others_seen_ = 0;
  std::fill(std::begin(highest_), std::end(highest_), -1);
  PhaseRun run(clock_, socket, stream, announced, settings, share, reader);
  PhaseResult result;
  // The counts of each datagram, apart from the result, so that the loop
  // keeps them in registers; the result takes them when the phase ends.
  DatagramTally tally;
  // Copied, so that no store of the loop can change them.
  const InitialMessage limits = announced;
  Datagram datagram;
  // The iterations the read being judged may take: alone, the phase's; in
  // a group, what this reader holds of the group's claims.
  std::int32_t reach = run.expected;
  while (run.shared() || tally.iterations < reach) {
    if (stop) {
      result.stopped = true;
      break;
    }
    // A phase that another reader ended, or whose iterations the group has
    // taken, still judges what this one has read: it left its socket, so
    // no later look would find it.
    if (run.shared() && !stream.pending() &&
        (share->over() || share->iterations() >= run.expected)) {
      break;
    }
    bool idle_up = false;
    const std::chrono::milliseconds timeout = next_wait(run, idle_up);
    // Each read holds at least one datagram, so reading no more often than
    // the phase has iterations left never reads a plain datagram beyond it;
    // the rest of a train stays in the stream for the waiting phase.
    const int batch = std::min(BatchReceiver::MAX_BATCH, reach - tally.iterations);
    const bool was_pending = stream.pending();
    const bool read = run.shared() ? read_in_group(run, timeout)
                                   : stream.wait_and_read(socket, batch, timeout,
                                                          settings.times.stop_fd, run.batch_full);
    if (!read) {
      const Quiet quiet = after_quiet_wait(run, tally, idle_up, stop);
      if (quiet == Quiet::idle) {
        result.idled = true;
        break;
      }
      if (quiet == Quiet::timeout) count_timeout(run, tally, result);
      continue;
    }
    if (!was_pending) note_batch(run, batch, tally);
    const std::int32_t iterations_before = tally.iterations;
    if (run.shared()) {
      const std::int32_t allowed = claim_for_read(run);
      if (allowed <= 0) {
        // What is left of a train lies beyond what the group may take; this
        // reader's own iterations count as taken before it has published
        // them.
        if (share->others_iterations(reader) + tally.iterations >= run.expected) break;
        share->pause();
        continue;
      }
      reach = tally.iterations + allowed;
    }
    const std::int32_t received_before = tally.received;
    judge_read(stream, limits, settings.admission, announcer, reach, stop, datagram, tally, result);
    after_read(run, tally, tally.received - received_before, iterations_before, result);
  }
  return finish(run, tally, result);
}
}  // namespace lumo
