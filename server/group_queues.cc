/*
 * Asks the keeper for a queue for each socket in turn, passing the socket's index and the group's
 * size so that each reader's share can be reckoned.
 */
#include "server/group_queues.h"

#include "server/queue_size.h"

namespace lumo {

void ask_for_burst(const QueueSizing& sizing, std::span<const UdpSocket> sockets,
                   const InitialMessage& announced, std::int32_t size, bool timed) {
  if (sizing.keeper == nullptr) return;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sizing.keeper->ask(sockets[i],
                       reader_queue_ask(announced.threads, announced.packets, size, sizing.charge,
                                        i, sockets.size(), sizing.host_bytes),
                       timed);
  }
}

}  // namespace lumo
