// The thin socket layer: the few IPv4 UDP operations both programs make.
//
// Every call returns what its caller checks; errno holds the system's reason
// after a failure.
#pragma once

#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/datagram.h"

namespace lumo {

/// An IPv4 socket address holding only the family, `port` (host order) and
/// `address` (network order); every other byte is zero.
sockaddr_in ipv4_socket_address(std::uint32_t address, std::uint16_t port);

/// What a wait for a readable socket reports.
enum class WaitResult { readable, timeout, failure };

/// One blocking IPv4 UDP socket; closed when it goes out of scope.
class UdpSocket {
 public:
  /// Opens a socket; valid() tells whether that worked.
  UdpSocket();
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  /// Binds to `port` on `address` (network order; INADDR_ANY for all local
  /// addresses).
  bool bind(std::uint16_t port, std::uint32_t address = htonl(INADDR_ANY));

  /// The local port, in host order, or 0 when it cannot be read.
  std::uint16_t local_port() const;

  /// Sends one datagram; true when the whole of it was handed to the stack.
  bool send(const Datagram& datagram, const sockaddr_in& to) const;

  /// Waits up to `timeout` for a datagram. During the wait the signal mask is
  /// `wait_mask` where one is given, so a signal that is blocked outside the
  /// waits is taken here and ends the wait as a failure.
  WaitResult wait_readable(std::chrono::milliseconds timeout,
                           const sigset_t* wait_mask = nullptr) const;

  /// Reads one datagram into `datagram`: its byte count, at most
  /// DATAGRAM_SIZE (a longer datagram is cut), or -1.
  long receive(Datagram& datagram) const;

  /// Asks for a receive queue of `bytes` (beyond the system's limit where
  /// the process may) and returns the size granted, or -1.
  int request_receive_buffer(int bytes) const;

  /// The number of datagrams this socket's full receive queue has dropped
  /// since it was opened, where the system tells.
  std::optional<std::uint32_t> dropped_datagrams() const;

  /// Releases the socket now.
  void close();

 private:
  int fd_;
};

/// Reads queued datagrams in batches without waiting, into buffers that are
/// set up once.
class BatchReceiver {
 public:
  static constexpr int MAX_BATCH = 64;

  /// `with_sources`: also note each datagram's source address.
  explicit BatchReceiver(bool with_sources = false);
  ~BatchReceiver();
  BatchReceiver(const BatchReceiver&) = delete;
  BatchReceiver& operator=(const BatchReceiver&) = delete;

  /// Reads up to `limit` (at most MAX_BATCH) queued datagrams without
  /// waiting. Returns how many were read, 0 when none was queued, or -1.
  int receive(const UdpSocket& socket, int limit);

  /// The byte count and bytes of datagram `index` of the last batch.
  long length(int index) const;
  const Datagram& datagram(int index) const;
  /// The source of datagram `index`, when sources are noted.
  const sockaddr_in& source(int index) const;

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace lumo
