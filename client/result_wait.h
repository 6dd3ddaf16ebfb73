// lumotx --wait: after the burst, the result that lumorx --reply sends back
// to the announcement's socket.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "common/datagram.h"
#include "common/delay_figures.h"
#include "common/result_message.h"
#include "common/socket_errors.h"
#include "common/times_message.h"
#include "common/udp_socket.h"

namespace lumo {

/// What waiting for the result came to: the result, or why there is none
/// (an error that the network sent back from the path to the server, the
/// system's reason; ok when none came).
struct ResultWait {
  std::optional<ResultMessage> result;
  Status error;
  /// Well-formed results of another burst (an earlier one's, come late, or
  /// a forged one) that were passed over; results that arrived before the
  /// burst's last datagram had left, which no server can have sent; and
  /// errors sent back from hosts off the path. Each is passed over.
  int others = 0;
  int early = 0;
  int forged_errors = 0;
  /// With a key: results without its hash (forged, changed on the way, or
  /// from a lumorx without the key), passed over.
  int unauthenticated = 0;
  /// How long after the burst's last datagram had left the result came.
  std::chrono::milliseconds delay{};
  /// Questions for the burst's send times that were answered.
  int times_answered = 0;
  /// Where the announcement asked for it: whether the result carried the
  /// queueing delay (a lumorx that knows it does), and the delay, where
  /// lumorx measured one.
  bool delay_came = false;
  std::optional<DelayFigures> queueing_delay;
};

/// What a result is judged against beyond its contents: the server, whose
/// errors alone count, and when the burst's last datagram left (a result
/// that arrived before it is forged; none where not known).
struct WaitFor {
  SocketAddress server;
  std::chrono::steady_clock::time_point burst_ended{};
  /// The key shared with the server: only a result with its hash counts.
  std::span<const std::uint8_t> key{};
  /// The burst's send times, for the server that asks for them (Times
  /// Request) before it sends its result; each question is answered with
  /// one datagram of the table, as long as the question.
  std::span<const TimesDatagram> table{};
  /// The announcement asked for the queueing delay: the result may carry
  /// it (or be a plain one, from a lumorx that does not know it).
  bool delay = false;
};

/// Whether an error the network sent back came from the path to `server`:
/// a port unreachable only from the server's own address; any other error
/// from the network (a router on the way: its address cannot be checked),
/// or this host's own.
bool from_the_path(const ErrorReport& report, const SocketAddress& server);

/// Waits up to `limit` on `socket` (connected to the server) for the result
/// of the burst `identity` that `announced` opened; anything else it reads
/// is passed over, but for the server's questions for the send times. An
/// error sent back does not end the wait: a result may still come, and the
/// error may be forged; one from the path is the reason given where none
/// comes.
ResultWait wait_for_result(const UdpSocket& socket, const InitialMessage& announced,
                           std::uint64_t identity, std::chrono::milliseconds limit,
                           const WaitFor& against = {});

/// A new burst identity from the system's random source.
std::uint64_t new_burst_identity();

/// The lines that print `result`: the server's two count lines, then the
/// loss as a count and a percentage.
std::string result_lines(const ResultMessage& result);

/// Why there is no result, for standard error (without the program's
/// name): nothing listens at `server`, no result within `limit`, or the
/// system's reason.
/// With `results_came`, results of earlier bursts of the same run came,
/// so lumorx replies: this one was lost on the way, most likely.
std::string no_result_reason(const ResultWait& wait, const SocketAddress& server,
                             std::chrono::milliseconds limit, bool results_came = false);

}  // namespace lumo
