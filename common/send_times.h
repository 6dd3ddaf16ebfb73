// When the datagrams a socket hands over leave this host: the time the
// system notes as it passes each one to the device (a software transmit
// timestamp), where it notes one. A train handed over in one call leaves
// datagram by datagram, and may already be on its way, even forwarded by a
// router on this machine, before the call returns: the system's time of the
// first is when the burst began to enter the path.
#pragma once

#include <chrono>
#include <optional>

#include "common/udp_socket.h"

namespace lumo {

/// Has the system note the time each datagram that `socket` hands over
/// from now on leaves for the device (`on`), or no longer; the times noted
/// before can still be read. Fails where it cannot.
Status note_send_times(const UdpSocket& socket, bool on);

/// The earliest time noted so far, on the system's real-time clock, taken
/// from the socket's error queue (which it empties); nothing where none
/// was noted.
std::optional<std::chrono::nanoseconds> earliest_send_time(const UdpSocket& socket);

}  // namespace lumo
