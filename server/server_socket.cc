#include "server/server_socket.h"

#include <cerrno>

namespace lumo {

ServerSockets make_server_sockets(const OpenSocket& open) {
  const OpenSocket make = open ? open : [](int family) { return UdpSocket(family); };
  ServerSockets sockets;
  sockets.dual_stack = make(AF_INET6);
  sockets.ipv4 = make(AF_INET);
  return sockets;
}

UdpSocket bind_server_socket(ServerSockets& sockets, std::uint16_t port, int& error) {
  error = 0;
  bool no_ipv6 = !sockets.dual_stack.valid();
  if (!no_ipv6) {
    if (sockets.dual_stack.bind_any(port)) {
      sockets.ipv4.close();
      return std::move(sockets.dual_stack);
    }
    error = errno;
    no_ipv6 = error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
    sockets.dual_stack.close();
    if (!no_ipv6) return UdpSocket(-1);
  }
  if (!sockets.ipv4.valid()) {
    if (error == 0) error = EAFNOSUPPORT;
    return UdpSocket(-1);
  }
  if (sockets.ipv4.bind_any(port)) return std::move(sockets.ipv4);
  error = errno;
  sockets.ipv4.close();
  return UdpSocket(-1);
}

UdpSocket open_server_socket(std::uint16_t port, int& error, const OpenSocket& open) {
  ServerSockets sockets = make_server_sockets(open);
  return bind_server_socket(sockets, port, error);
}

}  // namespace lumo
