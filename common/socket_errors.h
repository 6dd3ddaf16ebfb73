// What the network sent back about a socket's datagrams (ICMP errors, as
// the system queues them with the host that sent them), and datagrams read
// with the time they arrived: what a waiting sender needs to tell a reply
// of the path from a forgery.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/socket_address.h"
#include "common/status.h"
#include "common/udp_socket.h"

namespace lumo {

/// One error the system queued for a socket that reports errors
/// (UdpSocket::report_errors): its error number, whether the network sent
/// it (an ICMP error, not this host's own), and the host that sent it (the
/// offender; empty where the system does not tell).
struct ErrorReport {
  int error = 0;
  bool from_network = false;
  SocketAddress offender;
};

/// Takes the oldest error report queued for `socket`; nothing where none
/// is, or the system keeps no such queue.
std::optional<ErrorReport> take_error_report(const UdpSocket& socket);

/// Reads one datagram as UdpSocket::receive_bytes() does, and sets
/// `arrival` to when it arrived, as the system noted it (the time of day,
/// from the epoch), where the socket notes arrival times
/// (UdpSocket::enable_arrival_times); else to 0.
Result<long> receive_stamped(const UdpSocket& socket, std::uint8_t* bytes, std::size_t size,
                             std::chrono::nanoseconds& arrival);

}  // namespace lumo
