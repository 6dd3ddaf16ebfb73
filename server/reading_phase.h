// One reading phase: the datagrams an announcement promised, judged and
// counted as they are read.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/datagram.h"
#include "common/socket_address.h"
#include "common/udp_socket.h"
#include "server/datagram_stream.h"
#include "server/loop_settings.h"
#include "server/pair_set.h"
#include "server/phase_clock.h"
#include "server/phase_result.h"
#include "server/phase_share.h"
#include "server/stop_flag.h"

namespace lumo {

/// Every (thread, packet) pair that a measurement can hold.
inline constexpr std::size_t MAX_PAIRS = static_cast<std::size_t>(MAX_THREADS) * MAX_PACKETS;

/// The place of the pair (thread, packet) among MAX_PAIRS.
inline std::size_t pair_index(std::int32_t thread, std::int32_t packet) {
  return static_cast<std::size_t>(thread) * MAX_PACKETS + static_cast<std::size_t>(packet);
}

/// One reading phase at a time: exactly threads x packets iterations, each
/// one datagram taken, or one wait that timed out or failed. A copy of a
/// pair already counted takes no iteration, for up to threads x packets
/// copies a phase; after that each copy takes one, so that copies cannot
/// hold a phase open. The record of pairs seen is set up once, not per phase
/// or datagram.
class ReadingPhase {
 public:
  /// A phase that keeps its time on `clock`, which must outlast it.
  explicit ReadingPhase(const PhaseClock& clock = STEADY_CLOCK);

  /// Runs the phase that `announced` opened on `socket`, taking datagrams
  /// from `stream`; what the phase does not take stays there. `stop` is read
  /// before every iteration. Where the `announcer` is known, each read's
  /// source is set beside it and the allow list.
  ///
  /// With a `share`, the phase is read by several readers at once, each
  /// with its own socket, stream and ReadingPhase, and this one is the
  /// `reader`th of the share: the phase's iterations are the group's, its
  /// waits are short, and it ends for all when the group has taken its
  /// iterations, on a stop, or when the lead (reader 0), which alone counts
  /// the group's timeouts and keeps its idle time, finds the group idle.
  PhaseResult run(const UdpSocket& socket, DatagramStream& stream, const InitialMessage& announced,
                  const LoopSettings& settings, const StopFlag& stop,
                  const SocketAddress& announcer = {}, PhaseShare* share = nullptr,
                  std::size_t reader = 0);

  /// Whether the last phase counted the pair (thread, packet), and whether
  /// a copy of it came too.
  bool arrived(std::int32_t thread, std::int32_t packet) const {
    return seen_.contains(pair_index(thread, packet));
  }
  bool copied(std::int32_t thread, std::int32_t packet) const {
    return copied_.contains(pair_index(thread, packet));
  }
  /// The last phase's record of the pairs counted and copied, and of the
  /// hosts other than the announcer's, for a merge with other readers'.
  const PairSet& seen_pairs() const { return seen_; }
  const PairSet& copied_pairs() const { return copied_; }
  std::span<const SocketAddress> other_hosts() const { return {others_.data(), others_seen_}; }

 private:
  // Where a read came from: a host the allow list takes, and the
  // announcer's or another.
  struct Origin {
    bool allowed = true;
    bool other = false;
  };
  // Judges the datagram of `size` bytes whose first `length` (at most
  // DATAGRAM_SIZE) are at `bytes`, from `origin`, and counts it in `tally`,
  // with the iteration it takes.
  void judge(const std::uint8_t* bytes, long length, long size, Origin origin,
             const InitialMessage& announced, std::int32_t expected, bool only_announcer,
             DatagramTally& tally);

  // Counts `message` as reordered where its packet lies below the highest
  // of its thread so far; else its packet is that thread's highest.
  void note_order(const TestMessage& message, DatagramTally& tally);

  // Counts the first of `count` DATAGRAM_SIZE-byte datagrams at `bytes`
  // that are new test datagrams of the phase, as judge() counts each, up
  // to the first that is not or a stop: how many it counted.
  long count_new(const std::uint8_t* bytes, long count, const InitialMessage& announced,
                 DatagramTally& tally, const StopFlag& stop);

  // Judges what `stream` holds of the read in hand, up to the iteration
  // `reach`: a train where it lies, else one datagram taken into
  // `datagram`. Where the `announcer` is known, each read's source is set
  // beside it and the `admission`'s allow list.
  void judge_read(DatagramStream& stream, const InitialMessage& announced,
                  const Admission& admission, const SocketAddress& announcer, std::int32_t reach,
                  const StopFlag& stop, Datagram& datagram, DatagramTally& tally,
                  PhaseResult& result);

  // Counts the `count` DATAGRAM_SIZE-byte datagrams at `bytes` as a whole
  // where they are one thread's test datagrams of the phase in packet
  // order, each new: the counts judge() would come to one by one. Returns
  // false, and counts nothing, otherwise.
  bool count_in_order(const std::uint8_t* bytes, long count, const InitialMessage& announced,
                      DatagramTally& tally);

  const PhaseClock& clock_;
  PairSet seen_{MAX_PAIRS};
  PairSet copied_{MAX_PAIRS};
  // The hosts other than the announcer seen in this phase.
  void note_other_host(const SocketAddress& source, PhaseResult& result);
  std::array<SocketAddress, MAX_OTHER_HOSTS> others_{};
  std::size_t others_seen_ = 0;
  // The highest packet number seen from each thread in this phase.
  std::int32_t highest_[MAX_THREADS];
};

}  // namespace lumo
