// One reader's run of one reading phase, apart from judging what it reads:
// its waits and reads, the timeouts and the idle end that the lead keeps
// for the group, the claims on the group's iterations, the queue's size and
// the times of the result. One reader alone is a group of one.
#pragma once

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

/// The longest wait of a reader that shares its phase with others, so that
/// each soon sees a phase that another ended.
inline constexpr std::chrono::milliseconds SHARED_WAIT_SLICE{5};

/// How long a phase waits for its first accepted test datagram without
/// --idle: an announcement that brought no burst (a forged one, or one
/// whose burst was lost whole) cannot hold lumorx for threads x packets
/// read timeouts. With --idle, the idle time bounds it.
inline constexpr std::chrono::seconds NO_BURST_WAIT{10};

class PhaseRun {
 public:
  /// The `reader`th reader of `share`, reading `socket` through `stream`,
  /// for the phase of `announced`; `share` has begun the phase.
  PhaseRun(const PhaseClock& clock, const UdpSocket& socket, DatagramStream& stream,
           const InitialMessage& announced, const LoopSettings& settings, PhaseShare& share,
           std::size_t reader);

  std::int32_t expected() const { return expected_; }

  /// Whether this reader is done before its next look: the phase is over
  /// or its iterations are taken, and nothing read waits to be judged. A
  /// phase that another reader ended still judges what this one has read:
  /// it left its socket, so no later look would find it.
  bool done(const DatagramTally& tally) const;

  /// What a look for the next read came to.
  enum class Look {
    read,     // a datagram is pending
    quiet,    // the wait ended without one
    failed,   // the wait or the read failed
    nothing,  // the group has no iterations left to claim; another holds them
  };
  /// Waits for and reads the next batch, claiming one iteration a read.
  Look look(const DatagramTally& tally);

  /// What a look without a datagram comes to: another look, the phase's
  /// idle end, or a timeout that takes an iteration.
  enum class Quiet { again, idle, timeout };
  Quiet after_quiet(Look look, const DatagramTally& tally, const StopFlag& stop);
  /// Whether the group has accepted nothing yet: an idle end then says
  /// that the announcement brought no burst.
  bool no_burst(const DatagramTally& tally) const {
    return tally.received + watch_.others_received == 0;
  }
  /// A timeout, a failed wait or a failed read takes an iteration, and the
  /// lead's status line shows what the phase has so far.
  void count_timeout(DatagramTally& tally, PhaseResult& result);

  /// The iterations the read in hand may take (ReaderClaims::for_read).
  std::int32_t claim_for_read() {
    return claims_.for_read(stream_.train().count, stream_.reads_left());
  }
  /// Whether the group's iterations are all taken, this reader's own
  /// (`tally`) counted before it has published them.
  bool all_taken(const DatagramTally& tally) const {
    return share_.others_iterations(reader_) + tally.iterations >= expected_;
  }
  /// After a read was judged, of which `counted` datagrams were new and
  /// which took the iterations from `iterations_before`: the queue, the
  /// classes, the times, and the claims that copies left.
  void after_read(const DatagramTally& tally, std::int32_t counted, std::int32_t iterations_before,
                  PhaseResult& result);

  /// The phase's result from its counts and times; the group learns that
  /// this reader is done.
  PhaseResult finish(const DatagramTally& tally, PhaseResult& result);

 private:
  // The group learns of a batch when it is read and when it is judged, and
  // of each timeout, not of each datagram.
  void publish(const DatagramTally& tally) const {
    share_.publish(reader_, tally.iterations, tally.received, reads_, stream_.pending());
  }
  // How long the next wait may be (waited_), whether the idle time is up
  // (idle_up_), and whether the wait is a slice of a longer one (sliced_).
  void plan_wait(const DatagramTally& tally);
  // The idle time that ends the phase now: --idle's, or before the group
  // has accepted anything, at most NO_BURST_WAIT.
  std::optional<std::chrono::milliseconds> idle_time(const DatagramTally& tally) const;
  // Whether nothing is queued or held anywhere in the group but here.
  bool others_idle() const;
  // The queue asked for again where the phase met larger datagrams.
  void size_queue(std::int32_t datagram_size);
  void show_progress(std::int32_t received, std::int32_t iterations);

  const PhaseClock& clock_;
  const UdpSocket& socket_;
  DatagramStream& stream_;
  const LoopSettings& settings_;
  PhaseShare& share_;
  ReaderClaims claims_;
  const std::size_t reader_;
  const InitialMessage announced_;
  const std::int32_t expected_;
  // The lead keeps the phase's time and its status line.
  const bool lead_;
  // A reader alone waits the whole read timeout; in a group, slices of it.
  const std::chrono::milliseconds slice_;
  // The clock is read once per read, and only where the phase can idle or
  // records its times, or keeps a group's time.
  const bool timed_;
  ProgressLine progress_;
  const std::optional<std::uint32_t> drops_before_;

  // The lead's time: when the phase began, the last read (as far as the
  // lead saw the group's reads), where the next timeout is measured from,
  // where the idle time runs from (the last read that brought a new
  // accepted test datagram, so that junk cannot hold the phase open), and
  // the others' reads and counted datagrams when it last looked.
  struct Watch {
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_read;
    std::chrono::steady_clock::time_point quiet_from;
    std::chrono::steady_clock::time_point idle_from;
    std::int64_t others_reads = 0;
    std::int32_t others_received = 0;
  } watch_;
  // The wait of the last look, whether the idle time was up before it and
  // whether it was a slice, and whether its batch made as many reads as it
  // asked for (more are likely queued: the next look reads first).
  std::chrono::milliseconds waited_{0};
  bool idle_up_ = false;
  bool sliced_ = false;
  bool batch_full_ = false;
  std::int64_t reads_ = 0;
  // The size of the datagrams the queues were last sized for: this
  // reader's, and (the lead) the group's.
  std::int32_t sized_for_ = DATAGRAM_SIZE;
  std::int32_t group_sized_for_ = DATAGRAM_SIZE;
  // The first and last accepted datagram: when read, and when they arrived.
  struct Accepted {
    std::chrono::steady_clock::time_point first_read{};
    std::chrono::steady_clock::time_point last_read{};
    std::chrono::nanoseconds first_arrival{};
    std::chrono::nanoseconds last_arrival{};
  } accepted_;
};

}  // namespace lumo
