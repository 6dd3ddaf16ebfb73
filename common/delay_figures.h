// The queueing delay of one measured burst in figures: what lumorx reckons
// from its arrivals and the send times its announcer handed over, what its
// result carries back to lumotx, and how both programs tell it (the note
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

struct DelayFigures {
  /// The relative delay of the joined arrivals, and of it the wait in the
  /// sending host's own queue, where any was known.
  std::optional<DelaySummary> all;
  std::optional<DelaySummary> host;
  /// Arrivals joined to a send time, and those without one.
  std::int64_t joined = 0;
  std::int64_t unjoined = 0;
  /// The datagrams of the sender's table, and how many of them came.
  std::int32_t table_datagrams = 0;
  std::int32_t table_received = 0;
  SendClock clock = SendClock::kernel;
  /// The arrivals of a train shared one time: the figures are per train.
  bool rx_coalesced = false;
  bool operator==(const DelayFigures&) const = default;
};

/// The figures of `arrivals` (in the order of arrival) against `sends`, and
/// how much of the table came.
DelayFigures delay_figures(std::span<const SendStamp> sends, std::span<const ArrivalStamp> arrivals,
                           std::int32_t table_datagrams, std::int32_t table_received,
                           SendClock clock);

/// The note after the counts, with its line feed: the figures, or that no
/// arrival could be joined to a send time; nothing where no datagram of
/// the table came, which each program tells in its own words.
std::optional<std::string> delay_note(const DelayFigures& delay);

/// The results line's `queueing_delay` object.
nlohmann::json delay_json(const DelayFigures& delay);

}  // namespace lumo
