// lumotx --wait: after the burst, the result that lumorx --reply sends back
// to the announcement's socket.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/datagram.h"
#include "common/result_message.h"
#include "common/udp_socket.h"

namespace lumo {

/// What waiting for the result came to: the result, or why there is none
/// (the system's reason; ok when the time ran out).
struct ResultWait {
  std::optional<ResultMessage> result;
  Status error;
  /// Well-formed results of another burst (an earlier one's, come late, or
  /// a forged one) that were passed over.
  int others = 0;
};

/// Waits up to `limit` on `socket` (connected to the server) for the result
/// of the burst `identity` that `announced` opened; anything else it reads
/// is passed over.
ResultWait wait_for_result(const UdpSocket& socket, const InitialMessage& announced,
                           std::uint64_t identity, std::chrono::milliseconds limit);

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
                             std::chrono::seconds limit, bool results_came = false);

}  // namespace lumo
