// Sizing the server socket's receive queue to hold a whole burst.
#pragma once

#include <cstdio>

#include "common/udp_socket.h"

namespace lumo {

/// Bytes the kernel charges for one queued 24-byte datagram, its accounting
/// overhead included (Linux on x86-64, measured on loopback).
inline constexpr long QUEUED_DATAGRAM_BYTES = 832;

/// Asks for a receive queue that holds the largest burst and returns the
/// number of datagrams the granted size holds (0 when it cannot be read).
long size_receive_queue(const UdpSocket& socket);

/// Prints one line on `err` when a queue of `capacity` datagrams cannot hold
/// a burst of the default size.
void warn_about_small_queue(long capacity, std::FILE* err);

}  // namespace lumo
