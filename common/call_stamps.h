// The times the system notes for each call that hands datagrams to the
// stack, told with a key the call gives: when this host's queue took them
// (scheduled) and when the device did (sent). A train handed over in one
// call is noted once, at its first datagram; a batch notes each of its
// datagrams, each with a key of its own.
#pragma once

#include <cstdint>
#include <span>

#include "common/udp_socket.h"

namespace lumo {

/// Which moment a stamp notes.
enum class StampKind : std::uint8_t { scheduled, sent };

/// One time the system noted, on its real-time clock.
struct CallStamp {
  std::uint32_t key = 0;
  StampKind kind = StampKind::sent;
  std::int64_t nanoseconds = 0;
};

/// Has the system note both times of every later keyed send on `socket` to
/// `to`. Fails where it cannot note them or cannot take keys from the
/// calls; the socket then notes none.
Status note_call_stamps(const UdpSocket& socket, const SocketAddress& to);

/// Has the system note no more; those noted before can still be taken.
Status stop_call_stamps(const UdpSocket& socket);

/// The keyed sends: as UdpSocket's send_bytes, send_train and send_batch,
/// each call (each datagram of a batch: `key` + its index) noted under its
/// key.
Status send_keyed(const UdpSocket& socket, const std::uint8_t* bytes, std::size_t size,
                  const SocketAddress& to, std::uint32_t key);
Status send_train_keyed(const UdpSocket& socket, const std::uint8_t* first, std::size_t size,
                        int count, const SocketAddress& to, std::uint32_t key);
Result<int> send_batch_keyed(const UdpSocket& socket, const std::uint8_t* first, std::size_t size,
                             int count, const SocketAddress& to, std::uint32_t key);

/// What one taking of stamps found.
struct TakenStamps {
  /// The stamps put into the room, from its start.
  int count = 0;
  /// The error the network reported to the socket (ICMP) that the taking
  /// took from the queue with the stamps, or 0: a send would have failed
  /// with it, so the caller fails its next send with it.
  int network_error = 0;
};

/// Takes the stamps noted so far from the socket's error queue, as many as
/// `room` holds, a batch of them a call, without waiting.
TakenStamps take_call_stamps(const UdpSocket& socket, std::span<CallStamp> room);

}  // namespace lumo
