// One reading phase: the datagrams an announcement promised, judged and
// counted as they are read, by one reader of a group (one reader alone is
// a group of one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/datagram.h"
#include "common/socket_address.h"
#include "common/udp_socket.h"
#include "server/datagram_judge.h"
#include "server/datagram_stream.h"
#include "server/loop_settings.h"
#include "server/pair_set.h"
#include "server/phase_clock.h"
#include "server/phase_result.h"
#include "server/phase_share.h"
#include "server/stop_flag.h"

namespace lumo {

/// One reading phase at a time: exactly threads x packets iterations, each
/// one datagram taken, or one wait that timed out or failed. A copy of a
/// pair already counted takes no iteration, for up to threads x packets
/// copies a phase; after that each copy takes one, so that copies cannot
/// hold a phase open.
class ReadingPhase {
 public:
  /// A phase that keeps its time on `clock`, which must outlast it.
  explicit ReadingPhase(const PhaseClock& clock = STEADY_CLOCK) : clock_(clock) {}

  /// Runs the phase that `announced` opened on `socket`, taking datagrams
  /// from `stream`; what the phase does not take stays there. `stop` is read
  /// before every iteration. Where the `announcer` is known, each read's
  /// source is set beside it and the allow list.
  ///
  /// This reader is the `reader`th of `share`, which has begun the phase:
  /// the phase's iterations are the group's, and it ends for all when the
  /// group has taken its iterations, on a stop, or when the lead (reader 0),
  /// which alone counts the group's timeouts and keeps its idle time, finds
  /// the group idle.
  /// With `note_arrivals`, the judge notes when each datagram it counts
  /// arrived (judge().arrivals()).
  PhaseResult run(const UdpSocket& socket, DatagramStream& stream, const InitialMessage& announced,
                  const LoopSettings& settings, const StopFlag& stop,
                  const SocketAddress& announcer, PhaseShare& share, std::size_t reader,
                  bool note_arrivals = false);
  /// The same for a reader alone: a group of one.
  PhaseResult run(const UdpSocket& socket, DatagramStream& stream, const InitialMessage& announced,
                  const LoopSettings& settings, const StopFlag& stop,
                  const SocketAddress& announcer = {}, bool note_arrivals = false);

  /// Whether the last phase counted the pair (thread, packet).
  bool arrived(std::int32_t thread, std::int32_t packet) const {
    return judge_.seen_pairs().contains(pair_index(thread, packet));
  }
  /// The last phase's judge: its record of the pairs counted and copied,
  /// and of the hosts other than the announcer's, for a merge with other
  /// readers'.
  const DatagramJudge& judge() const { return judge_; }

 private:
  const PhaseClock& clock_;
  DatagramJudge judge_;
};

}  // namespace lumo
