// The queueing delay of one measured burst: its arrivals joined to the send
// times its announcer handed over, and what lumorx tells of it (the note
// after the counts, the results line's object).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

#include "common/queueing_delay.h"
#include "common/times_message.h"

namespace lumo {

struct MeasuredDelay {
  QueueingDelays delays;
  /// The datagrams of the sender's table, and how many of them came.
  std::int32_t table_datagrams = 0;
  std::int32_t table_received = 0;
  SendClock clock = SendClock::kernel;
};

/// The delays of `arrivals` (in the order of arrival) against `sends`, and
/// how much of the table came.
MeasuredDelay measured_delay(std::span<const SendStamp> sends,
                             std::span<const ArrivalStamp> arrivals, std::int32_t table_datagrams,
                             std::int32_t table_received, SendClock clock);

/// The note after the counts, with its line feed: the figures, or why there
/// are none; `announcer` names who did not answer.
std::string delay_note(const MeasuredDelay& delay, const std::string& announcer);

/// The results line's `queueing_delay` object.
nlohmann::json delay_json(const MeasuredDelay& delay);

}  // namespace lumo
