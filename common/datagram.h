// The two datagrams of the measuring protocol, their constants and the
// checks by which the server accepts them.
//
// Both datagrams are DATAGRAM_SIZE bytes: a MESSAGE_TEXT_SIZE-byte text
// field followed by two signed 32-bit integers stored little-endian. The
// integers are written and read byte by byte, so the wire format is the same
// on a host of either byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/byte_order.h"

namespace lumo {

inline constexpr int DATAGRAM_SIZE = 24;
/// The largest UDP datagram over IPv4, and so the largest test datagram:
/// its first DATAGRAM_SIZE bytes are the test message, the rest zeros.
inline constexpr int MAX_DATAGRAM_SIZE = 65507;
inline constexpr int MESSAGE_TEXT_SIZE = 16;

inline constexpr std::int32_t MIN_THREADS = 1;
inline constexpr std::int32_t MAX_THREADS = 100;
inline constexpr std::int32_t DEFAULT_THREADS = 10;

inline constexpr std::int32_t MIN_PACKETS = 1;
inline constexpr std::int32_t MAX_PACKETS = 10000;
inline constexpr std::int32_t DEFAULT_PACKETS = 1000;

/// The bytes of one datagram of the protocol, as sent or as read.
using Datagram = std::array<std::uint8_t, DATAGRAM_SIZE>;

/// The announcement: how many threads will send, and how many datagrams each.
struct InitialMessage {
  std::int32_t threads = 0;
  std::int32_t packets = 0;
};

/// One unit of load: the sending thread's number and the datagram's number
/// within that thread, both counted from 0.
struct TestMessage {
  std::int32_t thread = 0;
  std::int32_t packet = 0;
};

/// Offset of the first integer (`threads` or `thread`) and of the second
/// (`packets` or `packet`).
inline constexpr std::size_t FIRST_FIELD_OFFSET = 16;
inline constexpr std::size_t SECOND_FIELD_OFFSET = 20;

/// Stores `value` at `offset` of a datagram's bytes as four little-endian
/// bytes.
template <std::size_t SIZE>
void store_le32(std::array<std::uint8_t, SIZE>& datagram, std::size_t offset, std::int32_t value) {
  store_le32(datagram.data() + offset, static_cast<std::uint32_t>(value));
}

template <std::size_t SIZE>
std::int32_t load_le32(const std::array<std::uint8_t, SIZE>& datagram, std::size_t offset) {
  return load_le32(datagram.data() + offset);
}

/// The announcement of `message`: "Initial Message", its terminating zero,
/// then the two counts.
Datagram fill_announcement(const InitialMessage& message);

/// The first test datagram of sender `thread`: "Test Message", zero fill,
/// `thread`, and `packet` 0.
Datagram fill_test_message(std::int32_t thread);

/// Renumbers the test datagram whose bytes start at `datagram`, in place;
/// the send loop's only change per send.
inline void set_packet(std::uint8_t* datagram, std::int32_t packet) {
  const auto bits = static_cast<std::uint32_t>(packet);
  for (std::size_t i = 0; i < 4; ++i) {
    datagram[SECOND_FIELD_OFFSET + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
}

inline void set_packet(Datagram& datagram, std::int32_t packet) {
  set_packet(datagram.data(), packet);
}

/// Accepts a read of `length` bytes into `datagram` as an announcement: exactly
/// DATAGRAM_SIZE bytes, the text "Initial Message" (the sixteenth byte is not
/// examined), and both counts within their bounds.
std::optional<InitialMessage> check_announcement(long length, const Datagram& datagram);

/// The text that starts a test datagram, without the zeros after it.
inline constexpr char TEST_MESSAGE_TEXT[] = "Test Message";
inline constexpr std::size_t TEST_MESSAGE_TEXT_SIZE = sizeof TEST_MESSAGE_TEXT - 1;

/// Accepts a read of `length` bytes at `bytes` as a test datagram of the
/// measurement that `announced` opened: exactly DATAGRAM_SIZE bytes, the text
/// "Test Message" (bytes 12 to 15 are not examined), `thread` from 0 to
/// threads - 1 and `packet` from 0 to packets - 1. Returns whether it is one,
/// with its numbers in `message`. Inline, and without an optional, which
/// the compiler would keep in memory: the server judges every datagram with
/// it.
inline bool check_test_message(long length, const std::uint8_t* bytes,
                               const InitialMessage& announced, TestMessage& message) {
  // Neither text holds a zero byte, so every one of the text's bytes must
  // match.
  if (length != DATAGRAM_SIZE ||
      std::memcmp(bytes, TEST_MESSAGE_TEXT, TEST_MESSAGE_TEXT_SIZE) != 0) {
    return false;
  }
  message = {load_le32(bytes + FIRST_FIELD_OFFSET), load_le32(bytes + SECOND_FIELD_OFFSET)};
  // A sender numbers its threads and datagrams from 0, so `threads` and
  // `packets` themselves never appear in a datagram of this measurement.
  return message.thread >= 0 && message.thread < announced.threads && message.packet >= 0 &&
         message.packet < announced.packets;
}

inline std::optional<TestMessage> check_test_message(long length, const std::uint8_t* bytes,
                                                     const InitialMessage& announced) {
  TestMessage message{};
  if (!check_test_message(length, bytes, announced, message)) return std::nullopt;
  return message;
}

inline std::optional<TestMessage> check_test_message(long length, const Datagram& datagram,
                                                     const InitialMessage& announced) {
  return check_test_message(length, datagram.data(), announced);
}

}  // namespace lumo
