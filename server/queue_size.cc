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

}  // namespace lumo
