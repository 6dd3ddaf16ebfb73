#include "common/send_times.h"

namespace lumo {

// Windows notes no time as a datagram leaves: the senders keep their own.
bool note_send_times(const UdpSocket&, bool) { return false; }

std::optional<std::chrono::nanoseconds> earliest_send_time(const UdpSocket&) {
  return std::nullopt;
}

}  // namespace lumo
