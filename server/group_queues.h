// The receive queues of a reader group, asked of the queue keeper for a
// burst: each reader's share of it, as queue_size.h reckons it.
#pragma once

#include <cstdint>
#include <span>

#include "common/datagram.h"
#include "common/udp_socket.h"
#include "server/loop_settings.h"

namespace lumo {

/// Asks, where `sizing` has a keeper, for each of `sockets` the queue its
/// share of the burst of `announced` needs in datagrams of `size` bytes;
/// `timed`, the asks are one round, whose time is when every queue had its
/// size.
void ask_for_burst(const QueueSizing& sizing, std::span<const UdpSocket> sockets,
                   const InitialMessage& announced, std::int32_t size, bool timed);

}  // namespace lumo
