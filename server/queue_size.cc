#include "server/queue_size.h"

#include <algorithm>

#include "server/receive_queue.h"

namespace lumo {

long charge_for(std::int32_t size, long single) {
  return single + 2 * std::max<long>(0, static_cast<long>(size) - DATAGRAM_SIZE);
}

int queue_ask(std::int64_t datagrams, std::int32_t size, long single) {
  const long charge = charge_for(size, single);
  const std::int64_t held = std::max<std::int64_t>(datagrams, 0) + datagrams / 100 + 1;
  // Room beyond what is queued costs nothing, and a burst's datagrams may
  // cost more than those measured on loopback (a device's driver may hold
  // one in half a page): twice the measured charge for a burst.
  const std::int64_t bytes = std::max(size_holding(2 * held * charge),
                                      size_holding(std::int64_t{WAITING_DATAGRAMS} * charge));
  return static_cast<int>(std::min<std::int64_t>(bytes / 2, QUEUE_ASK_BYTES));
}

std::int64_t reader_share(std::int32_t threads, std::int32_t packets, std::size_t reader,
                          std::size_t readers) {
  if (readers <= 1) return std::int64_t{threads} * packets;
  const auto all = static_cast<std::int64_t>(std::max(threads, 0));
  const auto n = static_cast<std::int64_t>(readers);
  const auto at = static_cast<std::int64_t>(reader);
  const std::int64_t own_threads = all / n + (at < all % n ? 1 : 0);
  return own_threads * packets;
}

int reader_queue_ask(std::int32_t threads, std::int32_t packets, std::int32_t size, long single,
                     std::size_t reader, std::size_t readers, std::int64_t host_bytes) {
  const int ask = queue_ask(reader_share(threads, packets, reader, readers), size, single);
  if (host_bytes <= 0) return ask;
  // The kernel doubles each ask for its accounting.
  const std::int64_t most = host_bytes * HOST_UDP_MEMORY_SHARE_PERCENT / 100 /
                            static_cast<std::int64_t>(std::max<std::size_t>(readers, 1)) / 2;
  return std::max(queue_ask(0, DATAGRAM_SIZE, single),
                  static_cast<int>(std::min<std::int64_t>(ask, most)));
}

}  // namespace lumo
