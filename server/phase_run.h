// One run of a reading phase: what it keeps beside its counts, and its
// steps that do not run once per datagram (the waits, the timeouts, a
// group's claims, the queue's size, the result).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/datagram.h"
#include "common/udp_socket.h"
#include "server/datagram_stream.h"
#include "server/loop_settings.h"
#include "server/phase_clock.h"
#include "server/phase_result.h"
#include "server/phase_share.h"
#include "server/progress.h"
#include "server/stop_flag.h"

namespace lumo {

/// The longest wait of a reader that shares its phase, so that each soon
/// sees a phase that another ended.
inline constexpr std::chrono::milliseconds SHARED_WAIT_SLICE{5};

/// What one run of a phase keeps beside its counts, for its steps that do
/// not run once per datagram.
struct PhaseRun {
  PhaseRun(const PhaseClock& clock, const UdpSocket& socket, DatagramStream& stream,
           const InitialMessage& announced, const LoopSettings& settings, PhaseShare* share,
           std::size_t reader)
      : clock(clock),
        socket(socket),
        stream(stream),
        settings(settings),
        share(share),
        reader(reader),
        expected(announced.threads * announced.packets),
        lead(share == nullptr || reader == 0),
        timed(settings.times.idle || settings.report.record_times || (share != nullptr && lead)),
        sockets(share != nullptr ? share->sockets() : std::span<const UdpSocket>(&socket, 1)),
        progress(lead ? settings.report.progress : nullptr),
        drops_before(lead && settings.report.progress != nullptr ? dropped_in(sockets)
                                                                 : std::nullopt),
        started(timed ? clock.now() : std::chrono::steady_clock::time_point{}),
        last_read(started),
        quiet_from(started) {}

  bool shared() const { return share != nullptr; }
  // The group learns of a batch when it is read and when it is judged, and
  // of each timeout, not of each datagram.
  void publish(const DatagramTally& tally) const {
    if (shared()) share->publish(reader, tally.iterations, tally.received, reads, stream.pending());
  }

  const PhaseClock& clock;
  const UdpSocket& socket;
  DatagramStream& stream;
  const LoopSettings& settings;
  // The group's share of the phase, and this reader's place in it; null
  // for a reader alone.
  PhaseShare* share;
  std::size_t reader;
  std::int32_t expected;
  // The lead keeps the phase's time and its status line.
  bool lead;
  // The clock is read once per read, and only where the phase can idle or
  // records its times, or keeps a group's time.
  bool timed;
  std::span<const UdpSocket> sockets;
  ProgressLine progress;
  std::optional<std::uint32_t> drops_before;
  std::chrono::steady_clock::time_point started;
  // The last read (in a group, as far as the lead saw the group's reads),
  // and where the lead's next timeout is measured from.
  std::chrono::steady_clock::time_point last_read;
  std::chrono::steady_clock::time_point quiet_from;
  // This reader's reads, and the group's when the lead last looked.
  std::int64_t reads = 0;
  std::int64_t group_reads = 0;
  // In a group, what this reader holds of the group's claims.
  std::int32_t held = 0;
  // Whether the last read made as many reads as it asked for.
  bool batch_full = false;
  // The datagrams the queue was last sized for are of this many bytes; in a
  // group the lead sizes every queue for the largest any reader met.
  std::int32_t sized_for = DATAGRAM_SIZE;
  std::int32_t group_sized_for = DATAGRAM_SIZE;
  // The first and last accepted datagram: when read, and when they arrived.
  std::chrono::steady_clock::time_point first_accepted_read{};
  std::chrono::steady_clock::time_point last_accepted_read{};
  std::chrono::nanoseconds first_arrival{};
  std::chrono::nanoseconds last_arrival{};
};

/// How long the next wait may be, and whether the idle time is up: once it
/// is, a look at the socket that finds nothing ends the phase, so that a
/// phase that was kept from running for that long still reads what arrived
/// meanwhile. In a group each wait is short, so that a phase another reader
/// ended is seen soon.
inline std::chrono::milliseconds next_wait(const PhaseRun& run, bool& idle_up) {
  std::chrono::milliseconds timeout =
      run.shared() ? std::min(run.settings.times.read_timeout, SHARED_WAIT_SLICE)
                   : run.settings.times.read_timeout;
  idle_up = false;
  if (run.lead && run.settings.times.idle && !run.stream.pending()) {
    const auto idle_left =
        *run.settings.times.idle -
        std::chrono::duration_cast<std::chrono::milliseconds>(run.clock.now() - run.last_read);
    idle_up = idle_left <= std::chrono::milliseconds{0};
    timeout = std::clamp(idle_left, std::chrono::milliseconds{0}, timeout);
  }
  return timeout;
}

/// A group's reader reads no more often than it holds claims on the
/// group's iterations, one a read: whether a datagram is pending, once its
/// socket was readable within `timeout`.
bool read_in_group(PhaseRun& run, std::chrono::milliseconds timeout);

/// What a wait that read nothing comes to: another wait, the phase's idle
/// end, or a timeout that takes an iteration.
enum class Quiet { again, idle, timeout };
Quiet after_quiet_wait(PhaseRun& run, const DatagramTally& tally, bool idle_up,
                       const StopFlag& stop);

/// A timeout, a failed wait or a failed read: it takes an iteration, and
/// the lead's status line shows what the phase has so far.
void count_timeout(PhaseRun& run, DatagramTally& tally, PhaseResult& result);

/// A batch was read for a read of up to `batch` reads.
void note_batch(PhaseRun& run, int batch, const DatagramTally& tally);

/// In a group, the iterations the read in hand may take.
std::int32_t claim_for_read(PhaseRun& run);

/// The queue asked for again where the phase met datagrams larger than
/// it was sized for (`datagram_size` bytes, or in a group any reader's).
void size_queue(PhaseRun& run, std::int32_t datagram_size);

/// The phase's result from its counts and times; a group learns that this
/// reader is done.
PhaseResult finish(PhaseRun& run, const DatagramTally& tally, PhaseResult& result);

}  // namespace lumo
