#include <cerrno>

#include "common/call_stamps.h"

namespace lumo {

// Windows notes no time as a datagram leaves: the senders keep their own.
Status note_call_stamps(const UdpSocket&, const SocketAddress&) {
  return Status::failure(ENOPROTOOPT);
}

Status stop_call_stamps(const UdpSocket&) { return Status::failure(ENOPROTOOPT); }

Status send_keyed(const UdpSocket& socket, const std::uint8_t* bytes, std::size_t size,
                  const SocketAddress& to, std::uint32_t) {
  return socket.send_bytes(bytes, size, to);
}

Status send_train_keyed(const UdpSocket& socket, const std::uint8_t* first, std::size_t size,
                        int count, const SocketAddress& to, std::uint32_t) {
  return socket.send_train(first, size, count, to);
}

Result<int> send_batch_keyed(const UdpSocket& socket, const std::uint8_t* first, std::size_t size,
                             int count, const SocketAddress& to, std::uint32_t) {
  return socket.send_batch(first, size, count, to);
}

TakenStamps take_call_stamps(const UdpSocket&, std::span<CallStamp>) { return {}; }

}  // namespace lumo
