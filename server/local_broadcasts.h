// The broadcast addresses of this host's IPv4 subnets, for an announcement
// whose destination the system named without saying whether it is one of
// the host's own (one queued before the socket asked).
#pragma once

#include "common/socket_address.h"

namespace lumo {

/// Whether `to` (IPv4, or v4-mapped) is the broadcast address of one of
/// this host's IPv4 subnets. The host's addresses are read at most once a
/// second, so a flood of announcements costs no more. False where the
/// system cannot tell.
bool is_local_broadcast(const SocketAddress& to);

}  // namespace lumo
