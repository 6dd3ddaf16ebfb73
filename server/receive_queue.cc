#include "server/receive_queue.h"

#include <climits>

namespace lumo {

long size_receive_queue(const UdpSocket& socket) {
  // Linux doubles the value asked for; ask for half of what the largest
  // burst takes, and at most what the option can carry.
  constexpr long long largest_burst = static_cast<long long>(MAX_THREADS) * MAX_PACKETS;
  constexpr long long wanted = largest_burst * QUEUED_DATAGRAM_BYTES / 2;
  constexpr int asked = wanted > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(wanted);
  const int granted = socket.request_receive_buffer(asked);
  return granted > 0 ? granted / QUEUED_DATAGRAM_BYTES : 0;
}

void warn_about_small_queue(long capacity, std::FILE* err) {
  constexpr long default_burst = static_cast<long>(DEFAULT_THREADS) * DEFAULT_PACKETS;
  if (capacity >= default_burst) return;
  std::fprintf(err,
               "Note: the receive queue holds only about %ld datagrams, less than a burst of "
               "%ld; net.core.rmem_max limits it, and what does not fit is dropped by this host\n",
               capacity, default_burst);
}

}  // namespace lumo
