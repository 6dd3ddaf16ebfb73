/*
 * Turns a finished measurement into a result message and sends it back to whoever announced the
 * burst. send_reply first settles whether a reply is due, has result_of narrow the figures to the
 * message's fields, encodes them in one of three datagram forms and sends that one. No state is
 * kept between calls.
 */
#include "server/reply.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/delay_result.h"
#include "common/keyed_datagram.h"

namespace lumo {

// Drop counts are capped while still 64 bits wide and only then cast, so that they cannot wrap:
// with 10 datagrams expected, 4000000000 host drops become 10.
ResultMessage result_of(const Measured& measured) {
  // A drop count beyond the burst's datagrams (a flood between
  // measurements) tells nothing more of this burst's loss.
  const std::int64_t MOST =
      std::min<std::int64_t>(std::numeric_limits<std::int32_t>::max(), measured.expected());
  // The cast drops the fraction: 1234567 ns gives 1234.
  const std::int64_t spread =
      std::chrono::duration_cast<std::chrono::microseconds>(measured.result.arrival).count();
  ResultMessage message;
  message.threads = measured.announced.threads;
  message.packets = measured.announced.packets;
  message.received = measured.result.received;
  message.copies = measured.result.copies;
  message.rejected = measured.result.rejected;
  message.timeouts = measured.result.timeouts;
  message.host_drops =
      measured.host_drops
          ? static_cast<std::int32_t>(std::min<std::int64_t>(*measured.host_drops, MOST))
          : -1;
  message.arrival_spread_microseconds = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(spread, 0, std::numeric_limits<std::int32_t>::max()));
  // In a message, 0 stands for no burst; send_reply does not get here without one, as
  // reply_allowed asks for it.
  message.burst = measured.burst.value_or(0);
  message.below_socket_drops =
      measured.below_socket
          ? static_cast<std::int32_t>(std::min<std::uint64_t>(measured.below_socket->at_most(),
                                                              static_cast<std::uint64_t>(MOST)))
          : -1;
  return message;
}

bool send_reply(const UdpSocket& socket, const Measured& measured,
                std::span<const std::uint8_t> key) {
  if (measured.announcer.family() == AF_UNSPEC || !reply_allowed(measured)) return false;
  const ResultMessage result = result_of(measured);
  const ResultDatagram plain = fill_result(result);
  // The span chosen below owns nothing, so each form is kept in a local that lives until the send
  // is over.
  const KeyedDatagram keyed = key.empty() ? KeyedDatagram{} : fill_keyed_result(result, key);
  const std::vector<std::uint8_t> with_delay =
      measured.delay_asked ? fill_delay_result({result, measured.queueing_delay}, key)
                           : std::vector<std::uint8_t>{};
  // The delay form comes first because fill_delay_result takes the key itself; a plain or keyed
  // result would leave the delay out.
  const std::span<const std::uint8_t> datagram =
      measured.delay_asked ? std::span<const std::uint8_t>(with_delay)
      : key.empty()        ? std::span<const std::uint8_t>(plain)
                           : std::span<const std::uint8_t>(keyed);
  // From the address the announcement was sent to: a sender's connected
  // socket takes nothing from any other of this host's addresses.
  if (measured.announced_to.family() != AF_UNSPEC &&
      socket
          .send_bytes_from(datagram.data(), datagram.size(), measured.announcer,
                           measured.announced_to)
          .ok()) {
    return true;
  }
  // Also reached when the send from the announced address failed; the system then picks the source
  // address.
  return socket.send_bytes(datagram.data(), datagram.size(), measured.announcer).ok();
}

}  // namespace lumo
