// Batches of reads from a UDP socket, into buffers set up once: each read
// one datagram or one coalesced train, with its source and arrival time
// where they are asked for.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/udp_socket.h"

namespace lumo {

/// Reads queued datagrams in batches without waiting, into buffers that are
/// set up once. One read is one datagram, or one coalesced train of
/// datagrams of segment_size() bytes each (the last may be shorter).
class BatchReceiver {
 public:
  static constexpr int MAX_BATCH = UDP_MAX_SEGMENTS;
  /// The bytes one read can hold: any UDP datagram, or train.
  static constexpr std::size_t MAX_READ_BYTES = 65536;

  /// `with_sources`: also note each read's source address.
  explicit BatchReceiver(bool with_sources = false);
  ~BatchReceiver();
  BatchReceiver(const BatchReceiver&) = delete;
  BatchReceiver& operator=(const BatchReceiver&) = delete;

  /// Makes up to `limit` (at most MAX_BATCH) reads of what is queued,
  /// without waiting. Returns how many were made, 0 when nothing was queued.
  Result<int> receive(const UdpSocket& socket, int limit);

  /// The byte count and bytes of read `index` of the last batch.
  long length(int index) const;
  const std::uint8_t* bytes(int index) const;
  /// The size of each datagram of a coalesced train, or 0 when read `index`
  /// is one datagram.
  int segment_size(int index) const;
  /// The source port and address of read `index`, when sources are noted.
  std::uint16_t source_port(int index) const;
  SocketAddress source(int index) const;
  /// When read `index` arrived at this host (a train: its first datagram),
  /// on the system's real-time clock, where the socket notes arrival times;
  /// zero otherwise.
  std::chrono::nanoseconds arrival(int index) const;
  /// The TOS byte or traffic class read `index` arrived with (a train: all
  /// of it), where the socket asks for it; -1 otherwise.
  int traffic_class(int index) const;
  /// The local address read `index` was sent to (port 0), as a socket of
  /// `socket_family` names it (an IPv4 one v4-mapped on an IPv6 socket),
  /// and the device it came in by, where the socket asks for them
  /// (UdpSocket::enable_destination_reads); an empty address and 0
  /// otherwise.
  SocketAddress destination(int index, int socket_family) const;
  int arrival_device(int index) const;
  /// Whether the system told that read `index` was sent to an address that
  /// is not one of this host's own: an IPv4 datagram that it would answer
  /// from another address than its destination (a subnet's broadcast).
  bool destination_not_own(int index) const;

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace lumo
