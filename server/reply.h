// The reply of lumorx --reply: the counts of a measurement, sent back to the
// address and port its announcement came from.
#pragma once

#include "common/result_message.h"
#include "server/measuring_loop.h"

namespace lumo {

/// The result datagram's fields for `measured`: host drops -1 where the
/// system does not tell them, the spread in whole microseconds (at most what
/// the field holds).
ResultMessage result_of(const Measured& measured);

/// Sends the result of `measured` from `socket` to its announcer: true when
/// it was handed to the stack.
bool send_reply(const UdpSocket& socket, const Measured& measured);

}  // namespace lumo
