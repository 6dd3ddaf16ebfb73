#include <cerrno>

#include "common/send_times.h"

namespace lumo {

// Windows notes no time as a datagram leaves: the senders keep their own.
Status note_send_times(const UdpSocket&, bool) { return Status::failure(ENOPROTOOPT); }

std::optional<NotedSendTimes> noted_send_times(const UdpSocket&) { return std::nullopt; }

}  // namespace lumo
