/*
 * Converts between bytes of receive queue and datagrams, and words the note about a queue that is
 * too small. size_receive_queue turns the granted size into a capacity counted in datagrams that
 * arrive singly; warn_about_small_queue compares that count with LARGEST_BURST and goes back to
 * bytes to estimate trains. Capacities round down to whole datagrams or trains, while the limit
 * for trains rounds the burst up.
 */
#include "server/receive_queue.h"

#include <climits>
#include <string>

namespace lumo {

// QUEUE_REQUEST_BYTES narrows this same value to int, so it has to fit: 1010001 datagrams of 856
// bytes come to 576373904 where read data is still counted, against a bound of 1073741823.
static_assert(size_holding(QUEUE_DATAGRAMS * QUEUED_DATAGRAM_BYTES) / 2 <= INT_MAX / 2,
              "the kernel takes at most INT_MAX / 2 for the queue size");

long size_receive_queue(const UdpSocket& socket) {
  const int granted = socket.request_receive_buffer(QUEUE_ASK_BYTES).value_or(0);
  return granted > 0 ? held_bytes(granted) / QUEUED_DATAGRAM_BYTES : 0;
}

// Divides before it multiplies, because only whole trains count: 438272 bytes at 2368 a train hold
// 185 trains, so 11840 datagrams. A charge of 0 gives 0 instead of a division by zero.
long train_capacity(long bytes, const QueueCharge& charge) {
  return charge.train > 0 ? bytes / charge.train * TRAIN_SEGMENTS : 0;
}

long rmem_max_for_trains(const QueueCharge& charge) {
  // Rounded up, so that the last, partly filled train has room too: 1010001 datagrams in trains of
  // 64 make 15782 trains.
  const long trains = (QUEUE_DATAGRAMS + TRAIN_SEGMENTS - 1) / TRAIN_SEGMENTS;
  // Linux doubles what is asked for its accounting.
  return size_holding(trains * charge.train) / 2;
}

std::string queue_hint(long capacity, const std::string& program) {
  // warn_about_small_queue returns at this same threshold before it asks for a hint, so its note
  // never carries this answer.
  if (capacity >= LARGEST_BURST) {
    return "The queue already holds the largest burst: this host did not read the datagrams as "
           "fast as they came";
  }
  return "For a queue that holds the largest burst, run lumorx as root, or give it the "
         "capability with 'setcap cap_net_admin+p " +
         program + "', or raise the limit with 'sysctl -w net.core.rmem_max=" +
         std::to_string(QUEUE_REQUEST_BYTES) + "'";
}

void warn_about_small_queue(long capacity, const std::optional<QueueCharge>& charge,
                            const std::string& program, std::FILE* err) {
  if (capacity >= LARGEST_BURST) return;
  std::string trains;
  if (charge) {
    const long bytes = capacity * QUEUED_DATAGRAM_BYTES;
    trains = ", or about " + std::to_string(train_capacity(bytes, *charge)) +
             " that arrive in trains of " + std::to_string(TRAIN_SEGMENTS) + " (" +
             std::to_string(charge->train) + " bytes a train, as from a sender on this host)";
  }
  std::fprintf(err,
               "Note: the receive queue holds only about %ld datagrams that arrive singly (%ld "
               "bytes each)%s, fewer than the %ld of the largest burst, and what does not fit is "
               "dropped by this host. %s",
               capacity, QUEUED_DATAGRAM_BYTES, trains.c_str(), LARGEST_BURST,
               queue_hint(capacity, program).c_str());
  // The hint ends with the sysctl command and without a line feed, so this remark lands right
  // behind the number it qualifies.
  if (charge) {
    std::fprintf(err, " (bytes; %ld serve where the burst arrives in trains)",
                 rmem_max_for_trains(*charge));
  }
  std::fputs("\n", err);
}

}  // namespace lumo
