#include "server/queue_size.h"

#include <algorithm>

#include "server/receive_queue.h"

namespace lumo {

long charge_for(std::int32_t size, long single) {
  return single + 2 * std::max<long>(0, static_cast<long>(size) - DATAGRAM_SIZE);
}

int queue_ask(std::int64_t datagrams, std::int32_t size, long single) {
  const std::int64_t held =
      std::max<std::int64_t>(datagrams + datagrams / 100 + 1, WAITING_DATAGRAMS);
  const std::int64_t bytes = size_holding(held * charge_for(size, single)) / 2;
  return static_cast<int>(std::min<std::int64_t>(bytes, QUEUE_ASK_BYTES));
}

}  // namespace lumo
