// The socket lumorx receives on: one dual-stack IPv6 socket where the host
// has IPv6, the IPv4 socket where it has not.
#pragma once

#include <cstdint>
#include <functional>

#include "common/udp_socket.h"

namespace lumo {

/// Makes a socket of a family; the system's, or a test's stand-in.
using OpenSocket = std::function<UdpSocket(int family)>;

/// Opens a socket bound to `port` on all local addresses: IPv6 with IPv4
/// datagrams arriving from v4-mapped addresses, or IPv4 alone where the host
/// cannot make the IPv6 socket or bind it for want of IPv6 (EAFNOSUPPORT,
/// EADDRNOTAVAIL). An invalid socket, with errno, when the port cannot be
/// bound.
UdpSocket open_server_socket(std::uint16_t port, const OpenSocket& open = {});

}  // namespace lumo
