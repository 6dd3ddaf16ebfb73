// Test datagrams larger than the route carries: how many IP fragments each
// leaves as.
#pragma once

#include <optional>
#include <string>

namespace lumo {

/// The IP packets that one UDP datagram of `size` bytes leaves as on a route
/// of `mtu` bytes: 1 when it fits, else its fragments (IPv4 or, with
/// `ipv6`, IPv6 with its fragment header).
int ip_fragments(int size, int mtu, bool ipv6);

/// The note for standard error (without the program's name) when datagrams
/// of `size` bytes leave as fragments on a route of `mtu` bytes; nothing
/// when they fit.
std::optional<std::string> fragments_note(int size, int mtu, bool ipv6);

/// The bytes at the IP layer of one UDP datagram of `size` bytes on a route
/// of `mtu` bytes (0: not known, taken as large enough), and the packets it
/// leaves as: the payload and UDP header once, an IP header for each packet
/// (and for IPv6 a fragment header for each fragment).
struct RouteBytes {
  long ip = 0;
  int packets = 1;
};
RouteBytes ip_bytes_on_route(int size, int mtu, bool ipv6);

}  // namespace lumo
