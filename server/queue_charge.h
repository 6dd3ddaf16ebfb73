// What the kernel charges a receive queue for the datagrams of a burst:
// measured at start-up on a loopback pair of this program's own, since it
// depends on the kernel and on whether datagrams arrive as coalesced trains.
#pragma once

#include <optional>

#include "common/udp_socket.h"

namespace lumo {

/// The bytes the kernel charges a queue for one datagram that arrives
/// singly, and for one coalesced train of TRAIN_SEGMENTS datagrams, both of
/// 24 bytes.
struct QueueCharge {
  long single = 0;
  long train = 0;
};

inline constexpr int TRAIN_SEGMENTS = UDP_MAX_SEGMENTS;

/// The charges as measured here and now: one datagram and one train sent to
/// a socket of this process on 127.0.0.1, read back from the queue's
/// accounting. Nothing where loopback, trains or the accounting are not to
/// be had.
std::optional<QueueCharge> measure_queue_charge();

}  // namespace lumo
