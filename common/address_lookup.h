// The address for a name that a user gives: a literal, or a host name.
#pragma once

#include "common/socket_headers.h"
#include "common/udp_socket.h"

namespace lumo {

/// Puts the address for `name` into `address`, with port 0: a dotted IPv4
/// address as such, then an IPv6 literal as such, anything else through a
/// name lookup (its first IPv4 address, or its first IPv6 address when it
/// has no IPv4 one). With `family` AF_INET or AF_INET6, only an address of
/// that family will do, a literal of the other one included. False when
/// none gives one.
bool resolve_address(const char* name, SocketAddress& address, int family = AF_UNSPEC);

}  // namespace lumo
