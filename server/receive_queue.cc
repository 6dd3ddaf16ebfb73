#include "server/receive_queue.h"

#include <climits>

namespace lumo {

static_assert(QUEUE_DATAGRAMS * QUEUED_DATAGRAM_BYTES / 2 <= INT_MAX / 2,
              "the kernel takes at most INT_MAX / 2 for the queue size");

long size_receive_queue(const UdpSocket& socket) {
  const int granted = socket.request_receive_buffer(QUEUE_REQUEST_BYTES);
  return granted > 0 ? granted / QUEUED_DATAGRAM_BYTES : 0;
}

void warn_about_small_queue(long capacity, const std::string& program, std::FILE* err) {
  if (capacity >= LARGEST_BURST) return;
  std::fprintf(err,
               "Note: the receive queue holds only about %ld datagrams, fewer than the %ld of "
               "the largest burst, and what does not fit is dropped by this host. For a queue "
               "that holds it, run lumorx as root, or give it the capability with "
               "'setcap cap_net_admin+p %s', or raise the limit with "
               "'sysctl -w net.core.rmem_max=%d'\n",
               capacity, LARGEST_BURST, program.c_str(), QUEUE_REQUEST_BYTES);
}

}  // namespace lumo
