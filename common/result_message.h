// The result datagram: what lumorx, asked to with --reply, sends back to the
// announcer after each measurement whose counts it printed, and the longer
// announcement that asks for it.
//
// RESULT_SIZE bytes: the MESSAGE_TEXT_SIZE-byte text "Result Message",
// zero-filled, then eight signed 32-bit little-endian integers, the burst's
// identity (64 bits, little-endian), the host's drops below its socket
// (signed 32 bits) and four zero bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/datagram.h"

namespace lumo {

inline constexpr int RESULT_FIELDS = 8;
inline constexpr std::size_t RESULT_IDENTITY_OFFSET = MESSAGE_TEXT_SIZE + 4 * RESULT_FIELDS;
inline constexpr std::size_t RESULT_BELOW_SOCKET_OFFSET = RESULT_IDENTITY_OFFSET + 8;
inline constexpr int RESULT_SIZE = static_cast<int>(RESULT_BELOW_SOCKET_OFFSET) + 8;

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
  /// The identity its announcement carried.
  std::uint64_t burst = 0;
  /// What the server's host dropped below its socket (its devices' rings
  /// and queues, its backlog) during the measurement, at most; -1 where its
  /// system does not tell.
  std::int32_t below_socket_drops = -1;

  bool operator==(const ResultMessage&) const = default;
};

/// The datagram of `message`.
ResultDatagram fill_result(const ResultMessage& message);

/// Accepts a read of `length` bytes as a result: exactly RESULT_SIZE bytes,
/// the text with all of its zero fill, the counts of a measurement that can
/// be announced, received from 0 to threads x packets, host drops from -1,
/// the other counts and the spread from 0, drops below the socket from -1,
/// the last four bytes zero; and only what a phase of threads x packets
/// iterations can hold: received, rejected, timeouts and the copies beyond
/// threads x packets together at most threads x packets, and neither kind
/// of drops more than that.
std::optional<ResultMessage> check_result(long length, const ResultDatagram& datagram);

/// An announcement that asks for a result: the 24 bytes of the announcement,
/// the burst's identity (64 bits, little-endian) and zeros, as long as the
/// result, so that a reply never holds more bytes than were sent in the
/// announcer's name. lumorx judges an announcement by its first 24 bytes;
/// one that gives no reply reads no further.
using IdentifiedAnnouncement = std::array<std::uint8_t, RESULT_SIZE>;

/// What an identified announcement asks for besides its result, as bits
/// of the byte after the identity: with ASKS_SEND_TIMES, lumorx asks the
/// announcer for the burst's send times (Times Request) before it replies.
/// A lumorx that knows none of them reads zeros and answers as before.
inline constexpr std::size_t ANNOUNCEMENT_ASKS_OFFSET = DATAGRAM_SIZE + 8;
inline constexpr std::uint8_t ASKS_SEND_TIMES = 1;

/// The announcement of `message` for the burst `identity`, asking for
/// `asks` besides.
IdentifiedAnnouncement fill_identified_announcement(const InitialMessage& message,
                                                    std::uint64_t identity, std::uint8_t asks = 0);

/// What an announcement of `size` bytes at `bytes` asks for besides its
/// result (ASKS_SEND_TIMES); 0 where it carries no identity.
std::uint8_t announcement_asks(const std::uint8_t* bytes, long size);

/// The identity an announcement of `size` bytes at `bytes` carries: where
/// it is at least RESULT_SIZE long, so that its result may be sent back.
std::optional<std::uint64_t> announcement_identity(const std::uint8_t* bytes, long size);

}  // namespace lumo
