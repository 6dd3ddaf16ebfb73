// What kind of address a datagram was sent to: lumorx answers and measures
// only what was sent to one of this host's own addresses, never what a
// broadcast or multicast brought, so that one forged datagram to a link's
// broadcast address cannot buy a reply from every server on it.
#pragma once

#include "common/socket_address.h"

namespace lumo {

enum class DestinationKind { unicast, broadcast, multicast };

/// The kind of destination `to` (as a read's destination reads, IPv4 also
/// v4-mapped): the limited broadcast 255.255.255.255 (and 0.0.0.0, the
/// old form), IPv4 multicast 224.0.0.0/4 and IPv6 multicast ff00::/8 by
/// their form; `not_own`, where the system told that the address is not
/// one of this host's own (a subnet's broadcast), is a broadcast. An empty
/// address, where the system tells none, counts as unicast.
DestinationKind destination_kind(const SocketAddress& to, bool not_own = false);

}  // namespace lumo
