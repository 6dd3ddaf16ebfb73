// The result datagram: what lumorx, asked to with --reply, sends back to the
// announcer after each measurement whose counts it printed.
//
// RESULT_SIZE bytes: the MESSAGE_TEXT_SIZE-byte text "Result Message",
// zero-filled, then eight signed 32-bit little-endian integers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/datagram.h"

namespace lumo {

inline constexpr int RESULT_FIELDS = 8;
inline constexpr int RESULT_SIZE = MESSAGE_TEXT_SIZE + 4 * RESULT_FIELDS;

/// The bytes of one result datagram.
using ResultDatagram = std::array<std::uint8_t, RESULT_SIZE>;

/// One measurement as lumorx counted it, in the order of the fields.
struct ResultMessage {
  std::int32_t threads = 0;
  std::int32_t packets = 0;
  /// Accepted test datagrams, each pair once.
  std::int32_t received = 0;
  std::int32_t copies = 0;
  std::int32_t rejected = 0;
  std::int32_t timeouts = 0;
  /// What the server's own full queue dropped, in queue entries; -1 where
  /// its system does not tell.
  std::int32_t host_drops = -1;
  /// From the arrival of the first accepted test datagram to that of the
  /// last, in microseconds.
  std::int32_t arrival_spread_microseconds = 0;

  bool operator==(const ResultMessage&) const = default;
};

/// The datagram of `message`.
ResultDatagram fill_result(const ResultMessage& message);

/// Accepts a read of `length` bytes as a result: exactly RESULT_SIZE bytes,
/// the text with all of its zero fill, the counts of a measurement that can
/// be announced, received from 0 to threads x packets, host drops from -1,
/// the other counts and the spread from 0.
std::optional<ResultMessage> check_result(long length, const ResultDatagram& datagram);

}  // namespace lumo
