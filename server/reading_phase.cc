#include "server/reading_phase.h"

#include "server/phase_run.h"

namespace lumo {

PhaseResult ReadingPhase::run(const UdpSocket& socket, DatagramStream& stream,
                              const InitialMessage& announced, const LoopSettings& settings,
                              const StopFlag& stop, const SocketAddress& announcer,
                              bool note_arrivals) {
  PhaseShare alone({&socket, 1});
  alone.begin(announced.threads * announced.packets);
  return run(socket, stream, announced, settings, stop, announcer, alone, 0, note_arrivals);
}

PhaseResult ReadingPhase::run(const UdpSocket& socket, DatagramStream& stream,
                              const InitialMessage& announced, const LoopSettings& settings,
                              const StopFlag& stop, const SocketAddress& announcer,
                              PhaseShare& share, std::size_t reader, bool note_arrivals) {
  judge_.begin(note_arrivals, announced.threads * announced.packets);
  PhaseRun run(clock_, socket, stream, announced, settings, share, reader);
  PhaseResult result;
  // The counts of each datagram, apart from the result, so that the loop
  // keeps them in registers; the result takes them when the phase ends.
  DatagramTally tally;
  // Copied, so that no store of the loop can change them.
  const InitialMessage limits = announced;
  Datagram datagram;
  for (;;) {
    if (stop) {
      result.stopped = true;
      break;
    }
    if (run.done(tally)) break;
    const PhaseRun::Look look = run.look(tally);
    if (look != PhaseRun::Look::read) {
      const PhaseRun::Quiet quiet = run.after_quiet(look, tally, stop);
      if (quiet == PhaseRun::Quiet::idle) {
        result.idled = true;
        result.no_burst = run.no_burst(tally);
        break;
      }
      if (quiet == PhaseRun::Quiet::timeout) run.count_timeout(tally, result);
      continue;
    }
    const std::int32_t allowed = run.claim_for_read();
    if (allowed <= 0) {
      // What is left of the read in hand lies beyond what the group may take.
      if (run.all_taken(tally)) break;
      PhaseShare::pause();
      continue;
    }
    const std::int32_t iterations_before = tally.iterations;
    const std::int32_t received_before = tally.received;
    judge_.judge_read(stream, limits, settings.admission, announcer, tally.iterations + allowed,
                      stop, datagram, tally, result);
    run.after_read(tally, tally.received - received_before, iterations_before, result);
  }
  return run.finish(tally, result);
}

}  // namespace lumo
