#include "server/server_socket.h"

#include <cerrno>

#include "common/socket_headers.h"

namespace lumo {

namespace {

int family_of(const ListenOn& on) { return on.address ? on.address->family() : on.family; }

}  // namespace

void prepare_for_bursts(UdpSocket& socket, bool classes) {
  socket.enable_coalesced_reads();
  if (classes) socket.enable_traffic_class_reads();
}

ServerSockets make_server_sockets(const ListenOn& on, const OpenSocket& open) {
  const OpenSocket make = open ? open : [](int family) { return UdpSocket(family); };
  const int family = family_of(on);
  ServerSockets sockets;
  if (family != AF_INET) sockets.dual_stack = make(AF_INET6);
  if (family != AF_INET6) sockets.ipv4 = make(AF_INET);
  return sockets;
}

UdpSocket bind_server_socket(ServerSockets& sockets, std::uint16_t port, int& error,
                             const ListenOn& on) {
  error = 0;
  if (const int family = family_of(on); family != AF_UNSPEC) {
    UdpSocket& socket = family == AF_INET6 ? sockets.dual_stack : sockets.ipv4;
    const SocketAddress local = on.address ? on.address->with_port(port)
                                : family == AF_INET6
                                    ? SocketAddress(ipv6_socket_address(in6addr_any, port))
                                    : SocketAddress(ipv4_socket_address(htonl(INADDR_ANY), port));
    if (!socket.valid()) {
      error = EAFNOSUPPORT;
      return UdpSocket::none();
    }
    if (socket.bind_to(local, true)) return std::move(socket);
    error = errno;
    socket.close();
    return UdpSocket::none();
  }
  bool no_ipv6 = !sockets.dual_stack.valid();
  if (!no_ipv6) {
    if (sockets.dual_stack.bind_any(port)) {
      sockets.ipv4.close();
      return std::move(sockets.dual_stack);
    }
    error = errno;
    no_ipv6 = error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
    sockets.dual_stack.close();
    if (!no_ipv6) return UdpSocket::none();
  }
  if (!sockets.ipv4.valid()) {
    if (error == 0) error = EAFNOSUPPORT;
    return UdpSocket::none();
  }
  if (sockets.ipv4.bind_any(port)) return std::move(sockets.ipv4);
  error = errno;
  sockets.ipv4.close();
  return UdpSocket::none();
}

UdpSocket open_server_socket(std::uint16_t port, int& error, const OpenSocket& open,
                             const ListenOn& on) {
  ServerSockets sockets = make_server_sockets(on, open);
  return bind_server_socket(sockets, port, error, on);
}

}  // namespace lumo
