#include "server/server_socket.h"

#include <cerrno>

namespace lumo {

UdpSocket open_server_socket(std::uint16_t port, const OpenSocket& open) {
  const OpenSocket make = open ? open : [](int family) { return UdpSocket(family); };
  UdpSocket dual_stack = make(AF_INET6);
  if (dual_stack.valid() && dual_stack.bind_any(port)) return dual_stack;
  const int error = errno;
  const bool no_ipv6 = !dual_stack.valid() || error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
  if (!no_ipv6) {
    dual_stack.close();
    errno = error;
    return dual_stack;
  }
  UdpSocket ipv4 = make(AF_INET);
  if (ipv4.valid() && !ipv4.bind_any(port)) ipv4.close();
  return ipv4;
}

}  // namespace lumo
