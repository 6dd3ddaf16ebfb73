// Reads on Winsock: one datagram per call, with its source; Windows tells
// neither coalesced trains, arrival times nor traffic classes here.
#include "common/batch_receiver.h"
#include "common/winsock_status.h"

namespace lumo {

struct BatchReceiver::Buffers {
  std::uint8_t bytes[1][MAX_READ_BYTES];
  sockaddr_storage sources[1];
  long lengths[1];
  bool with_sources;
};

BatchReceiver::BatchReceiver(bool with_sources) : buffers_(std::make_unique<Buffers>()) {
  buffers_->with_sources = with_sources;
}

BatchReceiver::~BatchReceiver() = default;

Result<int> BatchReceiver::receive(const UdpSocket& socket, int limit) {
  if (limit < 1) return 0;
  Buffers& b = *buffers_;
  // Without waiting: only where a datagram is queued (two calls, not the
  // three of a non-blocking read, each a round trip under wine).
  u_long queued = 0;
  if (::ioctlsocket(socket.fd(), FIONREAD, &queued) == SOCKET_ERROR) {
    return winsock_status(WSAGetLastError());
  }
  if (queued == 0) {
    // Nothing, or a datagram of no bytes, which FIONREAD does not tell apart.
    WSAPOLLFD watched{socket.fd(), POLLRDNORM, 0};
    if (::WSAPoll(&watched, 1, 0) <= 0) return 0;
  }
  int source_size = sizeof b.sources[0];
  b.sources[0] = {};
  int length = ::recvfrom(socket.fd(), reinterpret_cast<char*>(b.bytes[0]), sizeof b.bytes[0], 0,
                          reinterpret_cast<sockaddr*>(&b.sources[0]), &source_size);
  const int error = length == SOCKET_ERROR ? WSAGetLastError() : 0;
  // A datagram larger than the buffer is cut, as elsewhere.
  if (error == WSAEMSGSIZE) length = sizeof b.bytes[0];
  if (length == SOCKET_ERROR) return winsock_status(error);
  b.lengths[0] = length;
  return 1;
}

long BatchReceiver::length(int index) const { return buffers_->lengths[index]; }

const std::uint8_t* BatchReceiver::bytes(int index) const { return buffers_->bytes[index]; }

int BatchReceiver::segment_size(int) const { return 0; }

std::chrono::nanoseconds BatchReceiver::arrival(int) const { return {}; }

int BatchReceiver::traffic_class(int) const { return -1; }

SocketAddress BatchReceiver::destination(int, int) const { return {}; }

int BatchReceiver::arrival_device(int) const { return 0; }

bool BatchReceiver::destination_not_own(int) const { return false; }

std::uint16_t BatchReceiver::source_port(int index) const { return source(index).port(); }

SocketAddress BatchReceiver::source(int index) const {
  return socket_address_of(buffers_->sources[index]);
}

}  // namespace lumo
