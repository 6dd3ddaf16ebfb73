// The reply of lumorx --reply: the counts of a measurement, sent back to the
// address and port its announcement came from.
#pragma once

#include <span>

#include "common/result_message.h"
#include "common/udp_socket.h"
#include "server/measured.h"

namespace lumo {

/// The result datagram's fields for `measured`: host drops -1 where the
/// system does not tell them, the spread in whole microseconds (at most what
/// the field holds).
ResultMessage result_of(const Measured& measured);

/// Whether the announcement of `measured` asked for a result: it was at
/// least as long as one, so that a reply to a forged source never holds
/// more bytes than were sent in its name.
inline bool reply_allowed(const Measured& measured) { return measured.burst.has_value(); }

/// Sends the result of `measured` from `socket` to its announcer, where its
/// announcement asked for one: true when it was handed to the stack.
/// With `key`, the result carries its hash (the announcement did); where
/// the announcement asked for the queueing delay, the result carries it.
bool send_reply(const UdpSocket& socket, const Measured& measured,
                std::span<const std::uint8_t> key = {});

}  // namespace lumo
