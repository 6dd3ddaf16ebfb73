/*
 * Measures what a receive queue is charged by sending to a loopback socket of its own and reading
 * the queue's accounting. Nothing is taken out of the receiver, so the charges add up: first one
 * datagram, then one train on top, whose share is the difference. A step that fails, or a charge
 * that does not rise in time, ends the measurement without a result.
 */
#include "server/queue_charge.h"

#include <chrono>
#include <vector>

#include "common/datagram.h"
#include "common/socket_headers.h"
#include "common/udp_socket.h"

namespace lumo {
namespace {

// The bytes `socket`'s queue is charged once they are more than `before`:
// loopback delivers within the send, or soon after it.
std::optional<long> charged_beyond(const UdpSocket& socket, long before) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds{200};
  for (;;) {
    const std::optional<long> now = socket.charged_bytes();
    if (!now) return std::nullopt;
    if (*now > before) return now;
    if (Clock::now() >= deadline) return std::nullopt;
    socket.wait_readable(std::chrono::milliseconds{10});
  }
}

}  // namespace

std::optional<QueueCharge> measure_queue_charge() {
  UdpSocket receiver;
  UdpSocket sender;
  if (!receiver.bind(0, htonl(INADDR_LOOPBACK)).ok() || !receiver.enable_coalesced_reads().ok()) {
    return std::nullopt;
  }
  const SocketAddress to = ipv4_socket_address(htonl(INADDR_LOOPBACK), receiver.local_port());
  QueueCharge charge;
  if (!sender.send(fill_test_message(0), to).ok()) return std::nullopt;
  const std::optional<long> single = charged_beyond(receiver, 0);
  if (!single) return std::nullopt;
  charge.single = *single;
  const std::vector<Datagram> train(TRAIN_SEGMENTS, fill_test_message(0));
  if (!sender.set_segment_size(DATAGRAM_SIZE).ok() ||
      !sender.send_train(train.data(), TRAIN_SEGMENTS, to).ok()) {
    return std::nullopt;
  }
  // The single datagram is still queued, so only a total above its charge shows that the train has
  // arrived.
  const std::optional<long> both = charged_beyond(receiver, charge.single);
  if (!both) return std::nullopt;
  charge.train = *both - charge.single;
  return charge;
}

}  // namespace lumo
