// After a burst whose announcement offered them, lumorx asks the announcer
// for its send times: one Times Request for each datagram of its table, a
// few at a time, each asked again where its answer was lost, never more
// bytes of questions than came from the announcer's host. What came is
// joined to the arrivals; what did not is told.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "common/datagram.h"
#include "common/queueing_delay.h"
#include "common/socket_address.h"
#include "common/times_message.h"
#include "common/udp_socket.h"
#include "server/datagram_stream.h"
#include "server/stop_flag.h"

namespace lumo {

/// Questions in flight at once, and the most times one is asked.
inline constexpr int TIMES_WINDOW = 8;
inline constexpr int TIMES_TRIES = 3;
/// The wait for an answer before the first has come; after, three round
/// trips of the answers so far, at least TIMES_LEAST_WAIT.
inline constexpr std::chrono::milliseconds TIMES_FIRST_WAIT{250};
inline constexpr std::chrono::milliseconds TIMES_LEAST_WAIT{20};
/// The longest the questions of one burst may take.
inline constexpr std::chrono::milliseconds TIMES_LIMIT{3000};

/// What asking for a burst's send times came to.
struct PulledTimes {
  std::vector<SendStamp> stamps;
  /// The datagrams of the sender's table (0: no answer came), and how many
  /// of them came.
  std::int32_t total = 0;
  std::int32_t received = 0;
  /// Whose clock noted them (the first answer's).
  SendClock clock = SendClock::kernel;
};

/// Where the questions go and how they are checked.
struct TimesSource {
  SocketAddress announcer;
  /// The local address the announcement was sent to, to send from (empty:
  /// the system's choice).
  SocketAddress local{};
  std::uint64_t burst = 0;
  InitialMessage announced{};
  std::span<const std::uint8_t> key{};
  /// The bytes that came from the announcer's host for this burst (its
  /// announcement and its counted test datagrams): the questions to it
  /// never hold more than these and the answers that came since, so that
  /// a forged source is sent no more than was sent in its name.
  std::int64_t allowance = 0;
};

/// The most datagrams a table of `announced` may have: one entry a call,
/// a call at least a datagram, and a datagram more a thread for each split
/// of its time.
std::int32_t most_times_datagrams(const InitialMessage& announced);

/// Asks `from.announcer` from `socket` for the send times of its burst and
/// takes the answers from `stream` (the stream of the socket the
/// announcement came in on), for at most `limit`. What else it reads is
/// passed over, but an announcement, which is left in the stream for the
/// loop, ends the questions; so does `stop`.
PulledTimes pull_send_times(const UdpSocket& socket, DatagramStream& stream,
                            const TimesSource& from, const StopFlag& stop,
                            SocketHandle stop_fd = NO_SOCKET,
                            std::chrono::milliseconds limit = TIMES_LIMIT);

}  // namespace lumo
