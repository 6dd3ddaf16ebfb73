// When the datagrams a socket hands over leave this host: the time the
// system notes as it passes each one to the device (a software transmit
// timestamp), where it notes one. A train handed over in one call is noted
// once, at its first datagram, and leaves datagram by datagram; it may
// already be on its way, even forwarded by a router on this machine, before
// the call returns.
#pragma once

#include <chrono>
#include <optional>

#include "common/udp_socket.h"

namespace lumo {

/// Has the system note the time each datagram that `socket` hands over
/// from now on leaves for the device (`on`), or no longer; the times noted
/// before can still be read. Fails where it cannot.
Status note_send_times(const UdpSocket& socket, bool on);

/// The earliest and the latest of the times a socket's datagrams were
/// noted at, on the system's real-time clock.
struct NotedSendTimes {
  std::chrono::nanoseconds earliest{};
  std::chrono::nanoseconds latest{};
};

/// The times noted so far, taken from the socket's error queue (which it
/// empties); nothing where none was noted.
std::optional<NotedSendTimes> noted_send_times(const UdpSocket& socket);

}  // namespace lumo
