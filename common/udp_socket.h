// The thin socket layer: the few UDP operations both programs make, over
// IPv4 and IPv6, with the batch paths of the stack where it has them:
// datagrams sent in trains of segments, coalesced trains read as one buffer
// (read by BatchReceiver), and batches of reads.
//
// A call that can fail returns its Status, or a Result with its value,
// carrying the system's reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/datagram.h"
#include "common/socket_address.h"
#include "common/socket_headers.h"
#include "common/status.h"

namespace lumo {

/// The most datagrams the kernel sends as one train of segments
/// (UDP_SEGMENT) or coalesces into one read (UDP_GRO); the batch calls take
/// as many.
inline constexpr int UDP_MAX_SEGMENTS = 64;

/// What a wait for a readable socket reports.
enum class WaitResult { readable, timeout, failure };

/// One blocking UDP socket; closed when it goes out of scope.
class UdpSocket {
 public:
  /// Opens a socket of `family` (AF_INET or AF_INET6); valid() tells
  /// whether that worked, and status() why not.
  explicit UdpSocket(int family = AF_INET);
  /// A socket that is not there (valid() is false), as a placeholder.
  static UdpSocket none() { return UdpSocket(NoSocket{}); }
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool valid() const { return fd_ != NO_SOCKET; }
  /// Why the socket could not be opened; ok where it is valid or was
  /// released.
  Status status() const { return open_status_; }
  SocketHandle fd() const { return fd_; }

  /// Binds an IPv4 socket to `port` on `address` (network order; INADDR_ANY
  /// for all local addresses).
  Status bind(std::uint16_t port, std::uint32_t address = htonl(INADDR_ANY));

  /// Binds to `port` on all local addresses of the socket's family; an IPv6
  /// socket then takes IPv4 datagrams too, from v4-mapped addresses.
  Status bind_any(std::uint16_t port);

  /// Binds to `local` (its address and port; port 0: one the system
  /// chooses). An IPv6 socket takes only IPv6 datagrams with `v6_only`.
  Status bind_to(const SocketAddress& local, bool v6_only = true);

  /// Marks every later datagram with `tos`: the IPv4 TOS byte, or the IPv6
  /// traffic class. Fails where the system refuses the value.
  Status set_traffic_class(int tos) const;

  /// Has the system tell, with each read, the TOS byte or traffic class the
  /// datagram arrived with (BatchReceiver tells it).
  Status enable_traffic_class_reads() const;

  /// Has the system tell (`on`), or stop telling, with each read the local
  /// address the datagram was sent to and the device it came in by
  /// (BatchReceiver tells them). It costs a control message a read, so a
  /// server asks for it while it waits for an announcement, not while it
  /// drains a burst.
  Status enable_destination_reads(bool on) const;

  /// Sends `size` bytes as one datagram to `to` from the local address
  /// `from` (an address of this host; for a dual-stack socket an IPv6 or
  /// v4-mapped one): ok when all of it was handed over.
  Status send_bytes_from(const std::uint8_t* bytes, std::size_t size, const SocketAddress& to,
                         const SocketAddress& from) const;

  /// Connects the socket to `to`: sends go there, only its datagrams are
  /// read, and an error it reports (ICMP) fails the next read.
  Status connect(const SocketAddress& to);

  int family() const { return family_; }

  /// The MTU of the route of a connected socket, or 0 when it cannot be
  /// read.
  int route_mtu() const;

  /// The local port, in host order, or 0 when it cannot be read.
  std::uint16_t local_port() const;

  /// Asks the system to report what goes wrong with a datagram after it was
  /// handed over: a drop by this host's own full queue then fails the send
  /// (ENOBUFS), and an error that the network sent back (ICMP) fails the
  /// next one. Fails where the system cannot.
  Status report_errors() const;

  /// Sends one datagram; ok when the whole of it was handed to the stack.
  Status send(const Datagram& datagram, const SocketAddress& to) const;
  /// Sends `size` bytes as one datagram; ok when all of it was handed over.
  Status send_bytes(const std::uint8_t* bytes, std::size_t size, const SocketAddress& to) const;

  /// Has every later send of more than `segment_size` bytes cut by the stack
  /// into datagrams of that size (0 turns it off). Fails where the system
  /// cannot segment.
  Status set_segment_size(int segment_size) const;

  /// Sends `count` datagrams of `size` bytes that lie back to back from
  /// `first` in one call, as one train of segments when the segment size is
  /// `size`; ok when all were handed to the stack.
  Status send_train(const std::uint8_t* first, std::size_t size, int count,
                    const SocketAddress& to) const;
  Status send_train(const Datagram* datagrams, int count, const SocketAddress& to) const {
    return send_train(datagrams->data(), sizeof(Datagram), count, to);
  }

  /// Sends `count` datagrams as a batch of single datagrams in one call:
  /// how many were handed to the stack (ENOSYS where the system has no
  /// batch sends).
  Result<int> send_batch(const std::uint8_t* first, std::size_t size, int count,
                         const SocketAddress& to) const;
  Result<int> send_batch(const Datagram* datagrams, int count, const SocketAddress& to) const {
    return send_batch(datagrams->data(), sizeof(Datagram), count, to);
  }

  /// Lets reads return a train of datagrams of one size that the stack
  /// coalesced (BatchReceiver tells the size). Fails where it cannot.
  Status enable_coalesced_reads();

  /// Whether reads may return coalesced trains.
  bool coalescing() const { return coalescing_; }

  /// Has the system note when each datagram arrived, for BatchReceiver to
  /// tell. Fails where it cannot.
  Status enable_arrival_times() const;
  /// Lets other sockets of this process bind the same address and port
  /// (each of them joins too, before its bind): one group, among whose
  /// sockets the system shares the datagrams. Fails where it cannot.
  Status join_reuse_group() const;
  /// In the group of `count` sockets that this bound one belongs to, has
  /// the system hand each datagram to the socket that the byte at `offset`
  /// of its data names, modulo `count` (in the order the sockets were
  /// bound); a datagram shorter than that goes to the first. Fails where
  /// the system cannot steer.
  Status steer_by_byte(std::size_t offset, int count) const;

  /// Waits up to `timeout` for a datagram. A wait that a signal interrupts,
  /// or that finds `stop_fd` readable (where one is given), ends as a
  /// failure.
  WaitResult wait_readable(std::chrono::milliseconds timeout,
                           SocketHandle stop_fd = NO_SOCKET) const;

  /// Reads one datagram into `datagram`: its byte count, at most
  /// DATAGRAM_SIZE (a longer datagram is cut).
  Result<long> receive(Datagram& datagram) const;
  /// Reads one datagram of up to `size` bytes without waiting: its byte
  /// count (EAGAIN when none is queued).
  Result<long> receive_bytes(std::uint8_t* bytes, std::size_t size) const;

  /// Asks for a receive queue of `bytes` (beyond the system's limit where
  /// the process may) and returns the size granted.
  Result<int> request_receive_buffer(int bytes) const { return request_receive_buffer(fd_, bytes); }
  /// The same for the socket `fd`, in a process that holds its descriptor
  /// but not the socket (the queue's keeper).
  static Result<int> request_receive_buffer(SocketHandle fd, int bytes);

  /// The bytes the system charges this socket's receive queue for what
  /// waits in it now, where it tells.
  std::optional<long> charged_bytes() const;

  /// The number of times this socket's full receive queue has dropped
  /// since it was opened, where the system tells: once per datagram, or once
  /// per coalesced train when reads coalesce.
  std::optional<std::uint32_t> dropped_datagrams() const { return dropped_datagrams(fd_); }
  /// The same for the socket `fd` (the queue's keeper).
  static std::optional<std::uint32_t> dropped_datagrams(SocketHandle fd);

  /// Releases the socket now.
  void close();

 private:
  struct NoSocket {};
  explicit UdpSocket(NoSocket) : fd_(NO_SOCKET), family_(AF_UNSPEC) {}

  SocketHandle fd_;
  int family_;
  Status open_status_;
  bool coalescing_ = false;
};

/// Waits up to `timeout` until any of `sockets` is readable: the place of
/// one that is; NONE_READABLE, or WAIT_ANY_FAILED where the wait failed, a
/// signal interrupted it or `stop_fd` (where given) was readable.
inline constexpr int NONE_READABLE = -1;
inline constexpr int WAIT_ANY_FAILED = -2;
int wait_any_readable(std::span<const UdpSocket> sockets, std::chrono::milliseconds timeout,
                      SocketHandle stop_fd = NO_SOCKET);

/// The drops of all of `sockets`' full queues since they were opened, where
/// the system tells them for each.
inline std::optional<std::uint32_t> dropped_in(std::span<const UdpSocket> sockets) {
  std::uint32_t sum = 0;
  for (const UdpSocket& socket : sockets) {
    const std::optional<std::uint32_t> drops = socket.dropped_datagrams();
    if (!drops) return std::nullopt;
    sum += *drops;
  }
  return sum;
}

}  // namespace lumo
