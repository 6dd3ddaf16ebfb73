// The socket layer on Winsock 2. A failure's Status carries the C library's
// value for Winsock's error where it has one (so that the checks of the
// callers read the same as on other systems), else Winsock's own code. No
// trains, batches, coalesced reads or arrival times: the plain paths only.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "common/udp_socket.h"
#include "common/winsock_status.h"

namespace lumo {
namespace {

// Winsock is started once, before the first socket, and stays.
void start_winsock() {
  // call_once holds back other threads that open their first socket at the same time until the
  // start is done.
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace

// Callers compare with errno constants, so each case turns a Winsock code into its counterpart.
Status winsock_status(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:
      // EAGAIN, not EWOULDBLOCK: the two differ in the Windows C library, and an empty
      // non-blocking read has to look as it does under POSIX.
      return Status::failure(EAGAIN);
    case WSAENOBUFS:
      return Status::failure(ENOBUFS);
    // A datagram's port unreachable (ICMP) fails the next read or send.
    case WSAECONNRESET:
    // Joined with the reset above, so that a caller has one value to test for a peer without an
    // open port.
    case WSAECONNREFUSED:
      return Status::failure(ECONNREFUSED);
    case WSAEMSGSIZE:
      return Status::failure(EMSGSIZE);
    case WSAENETUNREACH:
      return Status::failure(ENETUNREACH);
    case WSAEHOSTUNREACH:
      return Status::failure(EHOSTUNREACH);
    case WSAEADDRINUSE:
      return Status::failure(EADDRINUSE);
    case WSAEADDRNOTAVAIL:
      return Status::failure(EADDRNOTAVAIL);
    case WSAEAFNOSUPPORT:
      return Status::failure(EAFNOSUPPORT);
    case WSAEACCES:
      return Status::failure(EACCES);
    case WSAEINVAL:
      return Status::failure(EINVAL);
    case WSAEINTR:
      return Status::failure(EINTR);
    case WSAENOPROTOOPT:
      return Status::failure(ENOPROTOOPT);
    default:
      // Winsock's socket errors are numbered from 10000 up, clear of the C library's errno values,
      // so an unmapped code cannot pass for one of those above.
      return Status::failure(error);
  }
}

namespace {

// Winsock's last error.
Status last_error() { return winsock_status(WSAGetLastError()); }

// Takes the call's result as its argument, so the error is fetched straight after the call, before
// another Winsock call can replace it.
Status succeeded(int result) { return result == SOCKET_ERROR ? last_error() : Status(); }

// Takes the value by copy to have an address to pass on, and returns the raw result: a caller
// either wraps it in succeeded() or ignores it.
int set_option(SocketHandle socket, int level, int name, int value) {
  return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

// The handle starts as NO_SOCKET and is opened in the body, because Winsock must be running before
// socket() is called; an initialiser would run too early.
UdpSocket::UdpSocket(int family) : fd_(NO_SOCKET), family_(family) {
  start_winsock();
  fd_ = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (fd_ == NO_SOCKET) open_status_ = last_error();
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
  // Compared with NO_SOCKET rather than tested for being negative, since a Winsock SOCKET is
  // unsigned. The exchange makes a second close, such as the destructor's, do nothing.
  if (fd_ != NO_SOCKET) ::closesocket(std::exchange(fd_, NO_SOCKET));
}

Status UdpSocket::bind(std::uint16_t port, std::uint32_t address) {
  const sockaddr_in local = ipv4_socket_address(address, port);
  return succeeded(::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local));
}

// The option has to be changed before the bind, and a failure ends the call there, with the socket
// still unbound.
Status UdpSocket::bind_any(std::uint16_t port) {
  if (family_ != AF_INET6) return bind(port);
  // On by default on Windows: off, for the dual-stack server.
  if (const Status status = succeeded(set_option(fd_, IPPROTO_IPV6, IPV6_V6ONLY, 0));
      !status.ok()) {
    return status;
  }
  const sockaddr_in6 local = ipv6_socket_address(in6addr_any, port);
  return succeeded(::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local));
}

// Sets the mode outright in both directions; with `v6_only` false an IPv6 socket also serves IPv4
// peers. An IPv4 socket skips the step.
Status UdpSocket::bind_to(const SocketAddress& local, bool v6_only) {
  if (family_ == AF_INET6) {
    const Status status = succeeded(set_option(fd_, IPPROTO_IPV6, IPV6_V6ONLY, v6_only ? 1 : 0));
    if (!status.ok()) return status;
  }
  return succeeded(::bind(fd_, local.get(), local.size()));
}

Status UdpSocket::set_traffic_class(int tos) const {
  if (family_ != AF_INET6) return succeeded(set_option(fd_, IPPROTO_IP, IP_TOS, tos));
  // For datagrams to v4-mapped addresses, which leave as IPv4. Its result is not looked at: the
  // IPv6 option alone decides.
  set_option(fd_, IPPROTO_IP, IP_TOS, tos);
  return succeeded(set_option(fd_, IPPROTO_IPV6, IPV6_TCLASS, tos));
}

Status UdpSocket::enable_traffic_class_reads() const { return Status::failure(ENOPROTOOPT); }

// Winsock tells a datagram's destination only through WSARecvMsg, which the
// batch receiver does not use: a reply goes from the address Windows picks.
Status UdpSocket::enable_destination_reads(bool) const { return Status::failure(ENOPROTOOPT); }

// The source address is dropped, so success says only that the datagram was handed over, not which
// address it left from.
Status UdpSocket::send_bytes_from(const std::uint8_t* bytes, std::size_t size,
                                  const SocketAddress& to, const SocketAddress&) const {
  return send_bytes(bytes, size, to);
}

Status UdpSocket::connect(const SocketAddress& to) {
  return succeeded(::connect(fd_, to.get(), to.size()));
}

// 0 is the answer for an unknown MTU, as in the POSIX version when the option cannot be read; a
// caller must not take it for a size.
int UdpSocket::route_mtu() const { return 0; }

// Gives 0 on failure, which is also what an unbound port looks like.
std::uint16_t UdpSocket::local_port() const {
  sockaddr_storage local{};
  int length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return port_of(local);
}

// Failures still reach the caller by way of later calls: winsock_status() turns a port unreachable
// into ECONNREFUSED.
Status UdpSocket::report_errors() const { return Status::failure(ENOPROTOOPT); }

Status UdpSocket::send(const Datagram& datagram, const SocketAddress& to) const {
  return send_bytes(datagram.data(), datagram.size(), to);
}

Status UdpSocket::send_bytes(const std::uint8_t* bytes, std::size_t size,
                             const SocketAddress& to) const {
  // Winsock takes lengths as int, so the size is narrowed here and compared as int below.
  const int sent = ::sendto(fd_, reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0,
                            to.get(), to.size());
  // Checked before the length, so that a failed call gives its own error and not EMSGSIZE.
  if (sent == SOCKET_ERROR) return last_error();
  return sent == static_cast<int>(size) ? Status() : Status::failure(EMSGSIZE);
}

// With no segment size to be had, a caller learns here that trains are not available, before it
// sends one.
Status UdpSocket::set_segment_size(int) const { return Status::failure(ENOPROTOOPT); }

// Nothing cuts the bytes here, so they leave as a single datagram: a count of 1 is an ordinary
// send, while 2 of 1200 would be one datagram of 2400 bytes.
Status UdpSocket::send_train(const std::uint8_t* first, std::size_t size, int count,
                             const SocketAddress& to) const {
  return send_bytes(first, size * static_cast<std::size_t>(count), to);
}

Result<int> UdpSocket::send_batch(const std::uint8_t*, std::size_t, int,
                                  const SocketAddress&) const {
  // The same answer as the POSIX version gives on systems other than Linux, so one fallback in the
  // caller serves both.
  return Status::failure(ENOSYS);
}

// coalescing_ is left as it was, so each read is still one datagram.
Status UdpSocket::enable_coalesced_reads() { return Status::failure(ENOPROTOOPT); }

Status UdpSocket::enable_arrival_times() const { return Status::failure(ENOPROTOOPT); }

WaitResult UdpSocket::wait_readable(std::chrono::milliseconds timeout, SocketHandle stop_fd) const {
  WSAPOLLFD watched[2] = {{fd_, POLLRDNORM, 0}, {stop_fd, POLLRDNORM, 0}};
  // The count leaves the second entry out when there is no stop socket. A negative timeout waits
  // without end.
  const int ready =
      ::WSAPoll(watched, stop_fd != NO_SOCKET ? 2 : 1, static_cast<INT>(timeout.count()));
  // A stop wins over a datagram that is ready at the same moment, so a busy socket cannot delay
  // it.
  if (ready < 0 || (stop_fd != NO_SOCKET && watched[1].revents != 0)) return WaitResult::failure;
  return ready > 0 ? WaitResult::readable : WaitResult::timeout;
}

// Gives the lowest index among the sockets with an event. An error event counts as well, so the
// read that follows may fail instead of returning data.
int wait_any_readable(std::span<const UdpSocket> sockets, std::chrono::milliseconds timeout,
                      SocketHandle stop_fd) {
  std::vector<WSAPOLLFD> watched;
  for (const UdpSocket& socket : sockets) watched.push_back({socket.fd(), POLLRDNORM, 0});
  // Goes in after the sockets, which keeps their indices equal to those of `sockets` and lets
  // back() find the stop entry.
  if (stop_fd != NO_SOCKET) watched.push_back({stop_fd, POLLRDNORM, 0});
  const int ready = ::WSAPoll(watched.data(), static_cast<ULONG>(watched.size()),
                              static_cast<INT>(timeout.count()));
  if (ready < 0 || (stop_fd != NO_SOCKET && watched.back().revents != 0)) return WAIT_ANY_FAILED;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (watched[i].revents != 0) return static_cast<int>(i);
  }
  return NONE_READABLE;
}

// Windows shares a port among sockets only as SO_REUSEADDR does, which
// spreads nothing: lumorx reads there with one socket.
Status UdpSocket::join_reuse_group() const { return Status::failure(ENOPROTOOPT); }

Status UdpSocket::steer_by_byte(std::size_t, int) const { return Status::failure(ENOPROTOOPT); }

Result<long> UdpSocket::receive(Datagram& datagram) const {
  const int length =
      ::recv(fd_, reinterpret_cast<char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
  if (length == SOCKET_ERROR) {
    // Winsock reports a datagram that was too long as an error, although the buffer has been
    // filled. Its full size is returned then, which is what recv gives under POSIX.
    const int error = WSAGetLastError();
    // A longer datagram is cut, as elsewhere.
    if (error == WSAEMSGSIZE) return static_cast<long>(datagram.size());
    return winsock_status(error);
  }
  return static_cast<long>(length);
}

Result<long> UdpSocket::receive_bytes(std::uint8_t* bytes, std::size_t size) const {
  // Without waiting: the socket is made non-blocking for the call.
  u_long on = 1;
  ::ioctlsocket(fd_, FIONBIO, &on);
  // The order matters: the outcome is turned into a Status before the socket is set back to
  // blocking, because that call may replace Winsock's last error. An empty queue gives EAGAIN.
  const int length = ::recv(fd_, reinterpret_cast<char*>(bytes), static_cast<int>(size), 0);
  const Status status = length == SOCKET_ERROR ? last_error() : Status();
  u_long off = 0;
  ::ioctlsocket(fd_, FIONBIO, &off);
  if (!status.ok()) return status;
  return static_cast<long>(length);
}

Result<int> UdpSocket::request_receive_buffer(SocketHandle fd, int bytes) {
  // The result is passed over because the size read back tells what is in force, whether or not
  // the request was met.
  set_option(fd, SOL_SOCKET, SO_RCVBUF, bytes);
  int granted = 0;
  int length = sizeof granted;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &length) != 0) {
    return last_error();
  }
  return granted;
}

// No value means unknown, which differs from a count of 0: a caller must not conclude that the
// queue is empty.
std::optional<long> UdpSocket::charged_bytes() const { return std::nullopt; }

// Likewise unknown rather than no drops, so losses in the socket's buffer cannot be told apart
// from losses on the way.
std::optional<std::uint32_t> UdpSocket::dropped_datagrams(SocketHandle) { return std::nullopt; }

}  // namespace lumo
