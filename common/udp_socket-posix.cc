/*
 * Sends and reads datagrams through a UDP socket by system calls, and hands their errno back as a
 * Status or Result. Options that shape the port, such as v6-only mode and the reuse group, have to
 * be set before the bind; those for arrival times, errors and traffic classes before the reads
 * they are to affect. Data leaves as one datagram, as a batch of messages in one call, or as a
 * train that the kernel cuts by a segment size set earlier. What the system lacks answers
 * ENOPROTOOPT or ENOSYS, so that a caller can choose a plainer path. The waits also watch a stop
 * descriptor, which ends them early.
 */
#include "common/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/sock_diag.h>
#endif

#include "common/udp_options-posix.h"

namespace lumo {
namespace {

// Whether a send handed over all `size` bytes: a short send is not one
// datagram but a part of it.
Status sent_whole(ssize_t sent, std::size_t size) {
  // The error goes first, while errno is still the send's own. A count of 1000 for a size of 1200
  // is then EMSGSIZE, though the call itself succeeded.
  if (sent < 0) return Status::from_errno();
  return sent == static_cast<ssize_t>(size) ? Status() : Status::failure(EMSGSIZE);
}

}  // namespace

// open_status_ depends on fd_ and on the errno that socket() left, so fd_ must be declared before
// it in the class: members are initialised in the order of declaration, not of this list.
UdpSocket::UdpSocket(int family)
    : fd_(::socket(family, SOCK_DGRAM, IPPROTO_UDP)),
      family_(family),
      open_status_(fd_ < 0 ? Status::from_errno() : Status()) {}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
  // The handle is set to -1 as it is closed, so the destructor after an explicit close does
  // nothing; closing the old number again could hit a descriptor opened since.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Status UdpSocket::bind(std::uint16_t port, std::uint32_t address) {
  const sockaddr_in local = ipv4_socket_address(address, port);
  return check(::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0);
}

// An IPv6 socket takes IPv4 peers too, as v4-mapped addresses, once IPV6_V6ONLY is off. That has
// to come before the bind, and is set outright because the default is a system setting.
Status UdpSocket::bind_any(std::uint16_t port) {
  if (family_ != AF_INET6) return bind(port);
  const int off = 0;
  if (::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    return Status::from_errno();
  }
  const sockaddr_in6 local = ipv6_socket_address(in6addr_any, port);
  return check(::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0);
}

// The v6-only mode is written both ways, on or off, so the system's default never decides it. For
// an IPv4 socket `v6_only` has no effect.
Status UdpSocket::bind_to(const SocketAddress& local, bool v6_only) {
  if (family_ == AF_INET6) {
    const int only = v6_only ? 1 : 0;
    if (::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) {
      return Status::from_errno();
    }
  }
  return check(::bind(fd_, local.get(), local.size()) == 0);
}

Status UdpSocket::set_traffic_class(int tos) const {
  if (family_ != AF_INET6)
    return check(::setsockopt(fd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0);
  // An IPv6 socket that sends to a v4-mapped address sends IPv4.
  ::setsockopt(fd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  // Only the IPv6 option decides the result for an IPv6 socket; the IPv4 one before it is an extra
  // for mapped peers.
  return check(::setsockopt(fd_, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) == 0);
}

// The class then arrives as a control message beside each datagram, which recvmsg or recvmmsg can
// read and the plain recv of receive() cannot.
Status UdpSocket::enable_traffic_class_reads() const {
  const int on = 1;
  const Status ipv4 = check(::setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on) == 0);
  if (family_ != AF_INET6) return ipv4;
  return check(::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on) == 0);
}

Status UdpSocket::enable_destination_reads(bool on) const {
  const int value = on ? 1 : 0;
  // An IPv6 socket tells an IPv4 datagram's destination as an IPv4 socket
  // does.
  const Status ipv4 = check(::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &value, sizeof value) == 0);
  if (family_ != AF_INET6) return ipv4;
  return check(::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVPKTINFO, &value, sizeof value) == 0);
}

// Names the source address of this one datagram in a control message, so a socket bound to any
// address can answer from the one it was asked at. A `from` of neither family adds no message, and
// the kernel picks the source.
Status UdpSocket::send_bytes_from(const std::uint8_t* bytes, std::size_t size,
                                  const SocketAddress& to, const SocketAddress& from) const {
  iovec vector{const_cast<std::uint8_t*>(bytes), size};
  msghdr header{};
  header.msg_name = const_cast<sockaddr*>(to.get());
  header.msg_namelen = to.size();
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  // Sized for the larger of the two structures, in6_pktinfo, so that the IPv4 one fits as well;
  // aligned because it is read as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
  const auto put = [&](int level, int type, const auto& info) {
    header.msg_control = control;
    // Must be set before CMSG_FIRSTHDR, which returns null when the length cannot hold a header.
    // CMSG_SPACE counts the padding after the data, while cmsg_len below leaves it out.
    header.msg_controllen = CMSG_SPACE(sizeof info);
    cmsghdr* message = CMSG_FIRSTHDR(&header);
    message->cmsg_level = level;
    message->cmsg_type = type;
    message->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(message), &info, sizeof info);
  };
  if (from.family() == AF_INET6) {
    // A v4-mapped source serves an IPv4 peer of a dual-stack socket.
    in6_pktinfo source{};
    // The interface index stays 0, which leaves the choice of interface to the routing.
    source.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(from.get())->sin6_addr;
    put(IPPROTO_IPV6, IPV6_PKTINFO, source);
  } else if (from.family() == AF_INET) {
    in_pktinfo source{};
    // On a send the source is taken from ipi_spec_dst; ipi_addr is the field that matters on
    // reads.
    source.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(from.get())->sin_addr;
    put(IPPROTO_IP, IP_PKTINFO, source);
  }
  return sent_whole(::sendmsg(fd_, &header, 0), size);
}

// No packet is sent: this fixes the peer, so that only its datagrams are read and route_mtu() has
// a route to ask about.
Status UdpSocket::connect(const SocketAddress& to) {
  return check(::connect(fd_, to.get(), to.size()) == 0);
}

// Tells the port the system chose after a bind to port 0. The storage holds an address of either
// family; 0 means the call failed.
std::uint16_t UdpSocket::local_port() const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return port_of(local);
}

Status UdpSocket::send(const Datagram& datagram, const SocketAddress& to) const {
  return send_bytes(datagram.data(), datagram.size(), to);
}

Status UdpSocket::send_bytes(const std::uint8_t* bytes, std::size_t size,
                             const SocketAddress& to) const {
  return sent_whole(::sendto(fd_, bytes, size, 0, to.get(), to.size()), size);
}

Status UdpSocket::report_errors() const {
#if defined(__linux__)
  const int on = 1;
  // An IPv6 socket sends to v4-mapped addresses as an IPv4 socket does, so
  // it asks for the errors of both.
  const Status ipv4 = check(::setsockopt(fd_, SOL_IP, IP_RECVERR, &on, sizeof on) == 0);
  if (family_ != AF_INET6) return ipv4;
  return check(::setsockopt(fd_, SOL_IPV6, IPV6_RECVERR, &on, sizeof on) == 0);
#else
  return Status::failure(ENOPROTOOPT);
#endif
}

// Sets the size at which the kernel cuts each later send on this socket, which send_train() relies
// on.
Status UdpSocket::set_segment_size(int segment_size) const {
#if defined(__linux__)
  return check(::setsockopt(fd_, SOL_UDP, UDP_SEGMENT, &segment_size, sizeof segment_size) == 0);
#else
  (void)segment_size;
  return Status::failure(ENOPROTOOPT);
#endif
}

// send_train() and send_batch() walk memory in steps of the datagram's size, so padding between
// array elements would shift every datagram after the first.
static_assert(sizeof(Datagram) == DATAGRAM_SIZE, "an array of datagrams is a train of bytes");

// One call passes count * size adjoining bytes, say 3 * 1200 = 3600, which leave as 3 datagrams
// only if set_segment_size() was given 1200 before.
Status UdpSocket::send_train(const std::uint8_t* first, std::size_t size, int count,
                             const SocketAddress& to) const {
  const std::size_t bytes = static_cast<std::size_t>(count) * size;
  return sent_whole(::sendto(fd_, first, bytes, 0, to.get(), to.size()), bytes);
}

// Returns how many datagrams went out, which may be fewer than asked: the count is capped at
// UDP_MAX_SEGMENTS, and sendmmsg stops at the first that fails. It reports an error only when none
// was sent, so the caller goes on from the count returned.
Result<int> UdpSocket::send_batch(const std::uint8_t* first, std::size_t size, int count,
                                  const SocketAddress& to) const {
#if defined(__linux__)
  if (count > UDP_MAX_SEGMENTS) count = UDP_MAX_SEGMENTS;
  iovec vectors[UDP_MAX_SEGMENTS];
  mmsghdr messages[UDP_MAX_SEGMENTS];
  // Only the headers in use are cleared; the loop leaves their control and flag fields at these
  // zeros.
  std::memset(messages, 0, sizeof messages[0] * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    vectors[i] = {const_cast<std::uint8_t*>(first + size * static_cast<std::size_t>(i)), size};
    messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(to.get());
    messages[i].msg_hdr.msg_namelen = to.size();
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int sent = ::sendmmsg(fd_, messages, static_cast<unsigned>(count), 0);
  if (sent < 0) return Status::from_errno();
  return sent;
#else
  (void)first;
  (void)size;
  (void)count;
  (void)to;
  return Status::failure(ENOSYS);
#endif
}

Status UdpSocket::enable_coalesced_reads() {
#if defined(__linux__) && !defined(LUMO_ONE_DATAGRAM_READS)
  const int on = 1;
  const Status status = check(::setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on) == 0);
  // Remembered because a read may now hold several datagrams joined together, which a reader has
  // to split.
  coalescing_ = status.ok();
  return status;
#else
  return Status::failure(ENOPROTOOPT);
#endif
}

// The MTU is known only for a connected socket; 0 stands for unknown, also where the options are
// not defined.
int UdpSocket::route_mtu() const {
  int mtu = 0;
  socklen_t length = sizeof mtu;
#if defined(IP_MTU) && defined(IPV6_MTU)
  const bool read = family_ == AF_INET6
                        ? ::getsockopt(fd_, IPPROTO_IPV6, IPV6_MTU, &mtu, &length) == 0
                        : ::getsockopt(fd_, IPPROTO_IP, IP_MTU, &mtu, &length) == 0;
  if (!read) return 0;
#endif
  return mtu;
}

Status UdpSocket::enable_arrival_times() const {
#if defined(SO_TIMESTAMPNS)
  const int on = 1;
  return check(::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0);
#else
  return Status::failure(ENOPROTOOPT);
#endif
}

WaitResult UdpSocket::wait_readable(std::chrono::milliseconds timeout, SocketHandle stop_fd) const {
  // poll rather than select: a descriptor above FD_SETSIZE cannot overrun a set.
  pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  // Without a stop descriptor the count of 1 leaves the second entry out. A negative timeout waits
  // without end.
  const int ready = ::poll(watched, stop_fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
  // The stop is checked before the socket, so it wins when both are ready. An interrupted poll
  // counts as a failure too.
  if (ready < 0 || (stop_fd >= 0 && watched[1].revents != 0)) return WaitResult::failure;
  return ready > 0 ? WaitResult::readable : WaitResult::timeout;
}

// Returns the index of the first socket with something to report, so the lowest wins when several
// are ready. An error pending on a socket counts as well, and the next read picks it up.
int wait_any_readable(std::span<const UdpSocket> sockets, std::chrono::milliseconds timeout,
                      SocketHandle stop_fd) {
  std::vector<pollfd> watched;
  watched.reserve(sockets.size() + 1);
  for (const UdpSocket& socket : sockets) watched.push_back({socket.fd(), POLLIN, 0});
  // Added last, so that the indices of `watched` match those of `sockets` and back() is the stop
  // entry.
  if (stop_fd >= 0) watched.push_back({stop_fd, POLLIN, 0});
  const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(timeout.count()));
  if (ready < 0 || (stop_fd >= 0 && watched.back().revents != 0)) return WAIT_ANY_FAILED;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (watched[i].revents != 0) return static_cast<int>(i);
  }
  return NONE_READABLE;
}

// Each socket that is to share the port has to call this before its own bind.
Status UdpSocket::join_reuse_group() const {
  const int on = 1;
  return check(::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0);
}

// Picks the group's socket by one byte of the datagram modulo `count`: with 4 sockets a byte of 7
// goes to index 3. Indices follow the order in which the sockets were bound, so that order must
// match the byte's meaning.
Status UdpSocket::steer_by_byte(std::size_t offset, int count) const {
#if defined(SO_ATTACH_REUSEPORT_CBPF)
  // The program sees the datagram's data (the UDP header pulled off); a
  // load beyond its end returns 0.
  sock_filter code[] = {
      {BPF_LD | BPF_B | BPF_ABS, 0, 0, static_cast<std::uint32_t>(offset)},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<std::uint32_t>(count)},
      {BPF_RET | BPF_A, 0, 0, 0},
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  // Zero would be a modulo by zero, and a negative count would have become a huge unsigned divisor
  // above.
  if (count <= 0) return Status::failure(EINVAL);
  return check(::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) ==
               0);
#else
  (void)offset;
  (void)count;
  return Status::failure(ENOPROTOOPT);
#endif
}

// Waits for a datagram unless the socket is non-blocking. One longer than the buffer is cut
// without an error, and 0 is an empty datagram, not an end.
Result<long> UdpSocket::receive(Datagram& datagram) const {
  const long got = ::recv(fd_, datagram.data(), datagram.size(), 0);
  if (got < 0) return Status::from_errno();
  return got;
}

// Never waits: an empty queue comes back as EAGAIN.
Result<long> UdpSocket::receive_bytes(std::uint8_t* bytes, std::size_t size) const {
  const long got = ::recv(fd_, bytes, size, MSG_DONTWAIT);
  if (got < 0) return Status::from_errno();
  return got;
}

Result<int> UdpSocket::request_receive_buffer(SocketHandle fd, int bytes) {
  bool forced = false;
#if defined(SO_RCVBUFFORCE)
  // Only a privileged process may go beyond net.core.rmem_max.
  forced = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
#endif
  // The result is not needed, since the size in force is read back below. Linux doubles what is
  // set, for its own overhead: 1000000 granted reads as 2000000.
  if (!forced) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int granted = 0;
  socklen_t length = sizeof granted;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
    return Status::from_errno();
  }
  return granted;
}

#if defined(__linux__) && defined(SO_MEMINFO)
namespace {

// The socket's memory counters, up to `needed`.
bool read_meminfo(int fd, std::uint32_t (&info)[SK_MEMINFO_VARS], std::size_t needed) {
  socklen_t length = sizeof info;
  // The kernel says how much it filled in, and an older one may know fewer counters. Index 8 needs
  // a length above 32 bytes, so that the counter itself is there.
  return ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 &&
         length > needed * sizeof info[0];
}

}  // namespace
#endif

// Counts the memory held for datagrams waiting to be read, with the kernel's overhead, so it
// exceeds their payload.
std::optional<long> UdpSocket::charged_bytes() const {
#if defined(__linux__) && defined(SO_MEMINFO)
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  if (read_meminfo(fd_, info, SK_MEMINFO_RMEM_ALLOC)) return info[SK_MEMINFO_RMEM_ALLOC];
#endif
  return std::nullopt;
}

// A running total for the socket, so losses over a period are the difference of two readings.
std::optional<std::uint32_t> UdpSocket::dropped_datagrams([[maybe_unused]] SocketHandle fd) {
#if defined(__linux__) && defined(SO_MEMINFO)
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  if (read_meminfo(fd, info, SK_MEMINFO_DROPS)) return info[SK_MEMINFO_DROPS];
#endif
  return std::nullopt;
}

}  // namespace lumo
