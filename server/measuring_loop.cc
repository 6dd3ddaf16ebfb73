#include "server/measuring_loop.h"

#include <algorithm>
#include <optional>

#include "server/stop_signals.h"

namespace lumo {

ReadingPhase::ReadingPhase() : seen_(std::make_unique<std::bitset<MAX_PAIRS>>()) {}

int ReadingPhase::wait_and_read(const UdpSocket& socket, int limit, const LoopSettings& settings) {
  // The wait returns at once while datagrams are queued; it is also where
  // the stop signals are let in, so a stop is seen within one batch.
  if (socket.wait_readable(settings.read_timeout, settings.wait_mask) != WaitResult::readable) {
    return 0;
  }
  return std::max(receiver_.receive(socket, limit), 0);
}

PhaseResult ReadingPhase::run(const UdpSocket& socket, const InitialMessage& announced,
                              const LoopSettings& settings,
                              const volatile std::sig_atomic_t& stop) {
  const std::int32_t expected = announced.threads * announced.packets;
  seen_->reset();
  PhaseResult result;
  int next = 0;
  int batch = 0;
  while (result.iterations < expected) {
    if (stop) {
      result.stopped = true;
      break;
    }
    if (next == batch) {
      // Never read beyond the phase: what is left stays for the waiting phase.
      next = 0;
      batch = wait_and_read(
          socket, std::min(BatchReceiver::MAX_BATCH, expected - result.iterations), settings);
      if (batch == 0) {
        ++result.iterations;  // a timeout, a failed wait or a failed read
        continue;
      }
    }
    ++result.iterations;
    const std::optional<TestMessage> message =
        check_test_message(receiver_.length(next), receiver_.datagram(next), announced);
    ++next;
    if (!message) continue;
    // A copy of a datagram already counted uses up its iteration but does not
    // count again: counting it would hide a lost one.
    auto pair = (*seen_)[static_cast<std::size_t>(message->thread) * MAX_PACKETS +
                         static_cast<std::size_t>(message->packet)];
    if (!pair) {
      pair = true;
      ++result.received;
    }
  }
  return result;
}

void run_measuring_loop(UdpSocket& socket, const LoopSettings& settings,
                        const volatile std::sig_atomic_t& stop, std::FILE* out, std::FILE* err) {
  ReadingPhase phase;
  Datagram announcement{};
  // The stop signals come in inside the waits; a stop that came while the
  // loop was busy elsewhere is let in before the checks between phases, so
  // that no line is printed after it.
  const auto stop_seen = [&] {
    take_pending_signals(settings.wait_mask);
    return stop != 0;
  };
  while (!stop_seen()) {
    announcement.fill(0);
    std::fputs("Waiting ...\n", out);
    if (socket.wait_readable(settings.wait_timeout, settings.wait_mask) != WaitResult::readable) {
      continue;
    }
    const long length = socket.receive(announcement);
    const std::optional<InitialMessage> announced = check_announcement(length, announcement);
    if (!announced) continue;

    std::fputs("Reading ...\n", out);
    const std::optional<std::uint32_t> drops_before = socket.dropped_datagrams();
    const PhaseResult result = phase.run(socket, *announced, settings, stop);
    if (result.stopped || stop_seen()) break;
    std::fprintf(out, "Expected number of packets - %d\n", announced->threads * announced->packets);
    std::fprintf(out, "Received number of packets - %d\n", result.received);

    const std::optional<std::uint32_t> drops_after = socket.dropped_datagrams();
    if (drops_before && drops_after && *drops_after != *drops_before) {
      // The counts above are what reached this program; these datagrams got as
      // far as this host and were lost here, not on the path.
      std::fflush(out);
      std::fprintf(err,
                   "Note: this host's full receive queue dropped %u datagrams during the "
                   "measurement\n",
                   static_cast<unsigned>(*drops_after - *drops_before));
    }
  }
  socket.close();
  std::fputs("Finish\n", out);
}

}  // namespace lumo
