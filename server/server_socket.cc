/*
 * Makes the UDP sockets lumorx may receive on, and binds the ones it will use. The two steps are
 * apart so that a caller can set the sockets up before the port is taken. Both must be given the
 * same ListenOn, because each works out the family from it anew. bind_readers() uses the
 * ServerSockets up: it moves out the sockets it keeps and clears the lists of further ones.
 */
#include "server/server_socket.h"

#include <cerrno>
#include <utility>

#include "common/socket_headers.h"

namespace lumo {

namespace {

// The address wins over the family field: an IPv4 address gives AF_INET even beside AF_INET6.
// Without an address, AF_UNSPEC stands for both families.
int family_of(const ListenOn& on) { return on.address ? on.address->family() : on.family; }

// The one local address `on` names for `port`, where it names one family.
SocketAddress local_of(const ListenOn& on, int family, std::uint16_t port) {
  if (on.address) return on.address->with_port(port);
  return family == AF_INET6 ? SocketAddress(ipv6_socket_address(in6addr_any, port))
                            : SocketAddress(ipv4_socket_address(htonl(INADDR_ANY), port));
}

// `count` more sockets of `family`, each in the reuse group that `first`
// has joined; none where it joined none.
std::vector<UdpSocket> more_of(const UdpSocket& first, int family, int count,
                               const OpenSocket& make) {
  std::vector<UdpSocket> more;
  if (!first.valid() || !first.join_reuse_group().ok()) return more;
  for (int i = 0; i < count; ++i) {
    UdpSocket socket = make(family);
    // All or none: if the third of four sockets fails, the two already made are given up too, and
    // the first socket reads alone.
    if (!socket.valid() || !socket.join_reuse_group().ok()) return {};
    more.push_back(std::move(socket));
  }
  return more;
}

}  // namespace

void prepare_for_bursts(UdpSocket& socket, bool classes) {
  // Where the system cannot, each datagram is read on its own, and the
  // classes go uncounted.
  (void)socket.enable_coalesced_reads();
  if (classes) (void)socket.enable_traffic_class_reads();
}

ServerSockets make_server_sockets(const ListenOn& on, const OpenSocket& open, int readers) {
  const OpenSocket make = open ? open : [](int family) { return UdpSocket(family); };
  const int family = family_of(on);
  ServerSockets sockets;
  if (family != AF_INET) sockets.dual_stack = make(AF_INET6);
  if (family != AF_INET6) sockets.ipv4 = make(AF_INET);
  // `readers` counts the first socket too: 3 readers on both families make 2 further sockets of
  // each, 6 in all, of which binding keeps the 3 of one family.
  if (readers > 1) {
    sockets.more_dual_stack = more_of(sockets.dual_stack, AF_INET6, readers - 1, make);
    sockets.more_ipv4 = more_of(sockets.ipv4, AF_INET, readers - 1, make);
  }
  return sockets;
}

Result<UdpSocket> bind_server_socket(ServerSockets& sockets, std::uint16_t port,
                                     const ListenOn& on) {
  if (const int family = family_of(on); family != AF_UNSPEC) {
    UdpSocket& socket = family == AF_INET6 ? sockets.dual_stack : sockets.ipv4;
    const SocketAddress local = local_of(on, family, port);
    if (!socket.valid()) return Status::failure(EAFNOSUPPORT);
    const Status bound = socket.bind_to(local, true);
    // The explicit move is needed because `socket` is a reference into `sockets`, not a local that
    // a return would move by itself.
    if (bound.ok()) return std::move(socket);
    socket.close();
    return bound;
  }
  Status failure = Status::failure(EAFNOSUPPORT);
  if (sockets.dual_stack.valid()) {
    failure = sockets.dual_stack.bind_any(port);
    if (failure.ok()) {
      sockets.ipv4.close();
      return std::move(sockets.dual_stack);
    }
    sockets.dual_stack.close();
    // Only a want of IPv6 leads on to the IPv4 socket. Any other reason, such as EADDRINUSE for a
    // port in use, is returned as it is.
    const bool no_ipv6 = failure.number() == EAFNOSUPPORT || failure.number() == EADDRNOTAVAIL;
    if (!no_ipv6) return failure;
  }
  // `failure` is now either the initial EAFNOSUPPORT, where there was no IPv6 socket, or the
  // reason its bind failed.
  if (!sockets.ipv4.valid()) return failure;
  const Status bound = sockets.ipv4.bind_any(port);
  if (bound.ok()) return std::move(sockets.ipv4);
  sockets.ipv4.close();
  return bound;
}

Result<std::vector<UdpSocket>> bind_readers(ServerSockets& sockets, std::uint16_t port,
                                            const ListenOn& on) {
  Result<UdpSocket> bound = bind_server_socket(sockets, port, on);
  if (!bound.ok()) return bound.status();
  UdpSocket first = std::move(bound).value();
  // Under AF_UNSPEC the family is known only once the first socket is bound: after a fallback to
  // IPv4, the further IPv4 sockets are the ones to take.
  std::vector<UdpSocket> more =
      std::move(first.family() == AF_INET6 ? sockets.more_dual_stack : sockets.more_ipv4);
  sockets.more_dual_stack.clear();
  sockets.more_ipv4.clear();
  std::vector<UdpSocket> readers;
  readers.push_back(std::move(first));
  const int family = family_of(on);
  for (UdpSocket& socket : more) {
    const Status status = family != AF_UNSPEC ? socket.bind_to(local_of(on, family, port), true)
                                              : socket.bind_any(port);
    // One socket that cannot be bound fails the whole call; the caller does not get fewer readers
    // than were made.
    if (!status.ok()) return status;
    readers.push_back(std::move(socket));
  }
  // One thread's datagrams, copies included, then reach one reader, and
  // many threads share the readers evenly; else the system spreads them by
  // their addresses and ports.
  if (readers.size() > 1) {
    (void)readers.front().steer_by_byte(FIRST_FIELD_OFFSET, static_cast<int>(readers.size()));
  }
  return readers;
}

Result<UdpSocket> open_server_socket(std::uint16_t port, const OpenSocket& open,
                                     const ListenOn& on) {
  // No reader count is passed, so the default of 1 holds and no reuse group is joined.
  ServerSockets sockets = make_server_sockets(on, open);
  return bind_server_socket(sockets, port, on);
}

}  // namespace lumo
