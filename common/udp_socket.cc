// What the socket does alike on every system.
#include "common/udp_socket.h"

#include <utility>

namespace lumo {

// Takes over the descriptor and leaves NO_SOCKET behind, so that two objects never own one socket;
// `other` keeps its family and open status.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, NO_SOCKET)),
      family_(other.family_),
      open_status_(other.open_status_),
      coalescing_(std::exchange(other.coalescing_, false)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test, a self-move would close the very socket it should keep.
  if (this != &other) {
    // Must come before `fd_` is overwritten, or the old descriptor would leak.
    close();
    fd_ = std::exchange(other.fd_, NO_SOCKET);
    family_ = other.family_;
    open_status_ = other.open_status_;
    coalescing_ = std::exchange(other.coalescing_, false);
  }
  return *this;
}

}  // namespace lumo
