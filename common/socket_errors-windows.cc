// Windows queues no error reports with their sender, and the datagrams of
// a plain receive carry no arrival time: a waiting sender then judges by
// the contents alone.
#include "common/socket_errors.h"

namespace lumo {

std::optional<ErrorReport> take_error_report(const UdpSocket&) { return std::nullopt; }

Result<long> receive_stamped(const UdpSocket& socket, std::uint8_t* bytes, std::size_t size,
                             std::chrono::nanoseconds& arrival) {
  arrival = std::chrono::nanoseconds{0};
  return socket.receive_bytes(bytes, size);
}

}  // namespace lumo
