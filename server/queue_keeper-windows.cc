#include "server/queue_keeper.h"

namespace lumo {

// Windows sizes a queue for any process: the sizing stays in this one.
QueueKeeper::~QueueKeeper() = default;
QueueKeeper::QueueKeeper(QueueKeeper&& other) noexcept = default;
QueueKeeper& QueueKeeper::operator=(QueueKeeper&& other) noexcept = default;

bool QueueKeeper::start(std::span<const SocketHandle>) { return false; }

void QueueKeeper::keep_only(std::span<const UdpSocket>) {}

int QueueKeeper::place_of(const UdpSocket&) const { return -1; }

void QueueKeeper::ask(const UdpSocket& socket, int bytes, bool timed) {
  count_ask(timed);
  note(socket.request_receive_buffer(bytes).value_or(-1), since_epoch(),
       socket.dropped_datagrams());
}

std::optional<QueueKeeper::Granted> QueueKeeper::granted() { return last_; }

}  // namespace lumo
