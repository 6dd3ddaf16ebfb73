// One burst of lumotx: the announcement, then every sender thread's share,
// and what could not be sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "client/sender.h"
#include "client/sender_host_drops.h"
#include "common/udp_socket.h"

namespace lumo {

inline constexpr std::size_t SENDER_STACK_SIZE = 65536;

/// What one burst came to at the sender.
struct BurstOutcome {
  /// Datagrams that could not be sent, the announcement included, and the
  /// system's reason for the first of them.
  long unsent = 0;
  Status first_error;
  int threads_not_started = 0;
  /// Sends that waited for room in this host's full send queue, and the
  /// tries that its interface queue turned away.
  long waited = 0;
  long refused = 0;
  /// Whether the counters of the device the burst left by could be read
  /// before and after it, and what they showed dropped without a word.
  bool host_counters_read = false;
  std::optional<SenderHostDrops> host_drops;
  /// From the moment the first datagram of any sender left (as the system
  /// noted it, else the return of the first call that sent anything) to
  /// the end of the last send of any: the time over which the burst
  /// entered the path.
  std::chrono::steady_clock::duration send_time{};
  /// When the last send of any ended: no result can come before it.
  std::chrono::steady_clock::time_point last_sent{};
  /// With BurstPlan::note_every_send, every sender's send stamps, and
  /// whose clock noted them (the program's, where any sender's did).
  std::vector<SendStamp> send_stamps;
  SendClock clock = SendClock::kernel;
};

/// Where the senders of a burst build their datagrams: set aside before
/// they start, and kept by whoever runs a series, so that its bursts pay
/// for the pages once, not in their first sends.
struct SenderRooms {
  std::vector<std::uint8_t> bytes;
};

/// Announces `measurement` from `announcer` and sends its burst from one
/// thread per sender, each with a socket of its own, unpaced, building
/// their datagrams in `rooms`.
BurstOutcome run_burst(const UdpSocket& announcer, const BurstPlan& measurement,
                       SenderRooms& rooms);

/// Reads and drops what waits on `socket`: a result that came too late for
/// an earlier burst.
void drain(const UdpSocket& socket);

/// The lines on `err` about this host's own queues: what they dropped of
/// the burst, and when sends had to wait for room in them.
void note_sender_host(const BurstOutcome& outcome, const std::string& name, std::FILE* err);

/// The line on `err` when datagrams could not be sent; true when there was
/// one.
bool note_unsent(const BurstOutcome& outcome, const InitialMessage& counts, const std::string& name,
                 std::FILE* err);

}  // namespace lumo
