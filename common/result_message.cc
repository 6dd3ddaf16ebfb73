/*
 * Turns a measurement's counts into the fixed bytes of a result datagram and back, and builds and
 * reads the announcement that asks for one. Filling and checking share one table of fields, so
 * both follow the same wire order. Filling checks nothing; check_result lets a message out only
 * after its length, padding, ranges and totals agree.
 */
#include "common/result_message.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/byte_order.h"

namespace lumo {
namespace {

constexpr std::string_view RESULT_TEXT = "Result Message";
static_assert(RESULT_TEXT.size() < MESSAGE_TEXT_SIZE);

// With 16 bytes of text, field 2 starts at 16 + 4 * 2 = 24.
constexpr std::size_t offset_of(int field) {
  return MESSAGE_TEXT_SIZE + 4 * static_cast<std::size_t>(field);
}

// The fields in their order on the wire.
constexpr std::int32_t ResultMessage::*FIELDS[RESULT_FIELDS] = {
    &ResultMessage::threads,    &ResultMessage::packets,
    &ResultMessage::received,   &ResultMessage::copies,
    &ResultMessage::rejected,   &ResultMessage::timeouts,
    &ResultMessage::host_drops, &ResultMessage::arrival_spread_microseconds,
};

}  // namespace

ResultDatagram fill_result(const ResultMessage& message) {
  // The braces zero the array, which supplies the fill after the text and the last four bytes that
  // check_result insists on.
  ResultDatagram datagram{};
  std::memcpy(datagram.data(), RESULT_TEXT.data(), RESULT_TEXT.size());
  for (int field = 0; field < RESULT_FIELDS; ++field)
    store_le32(datagram, offset_of(field), message.*FIELDS[field]);
  store_le64(datagram.data() + RESULT_IDENTITY_OFFSET, message.burst);
  store_le32(datagram, RESULT_BELOW_SOCKET_OFFSET, message.below_socket_drops);
  return datagram;
}

std::optional<ResultMessage> check_result(long length, const ResultDatagram& datagram) {
  // The array has its full size whatever was read, so the length must be right before its bytes
  // mean anything; a failed read's -1 ends here too.
  if (length != RESULT_SIZE) return std::nullopt;
  if (std::memcmp(datagram.data(), RESULT_TEXT.data(), RESULT_TEXT.size()) != 0) {
    return std::nullopt;
  }
  for (std::size_t i = RESULT_TEXT.size(); i < MESSAGE_TEXT_SIZE; ++i) {
    if (datagram[i] != 0) return std::nullopt;
  }
  ResultMessage message;
  for (std::size_t i = RESULT_BELOW_SOCKET_OFFSET + 4; i < datagram.size(); ++i) {
    if (datagram[i] != 0) return std::nullopt;
  }
  for (int field = 0; field < RESULT_FIELDS; ++field)
    message.*FIELDS[field] = load_le32(datagram, offset_of(field));
  message.burst = load_le64(datagram.data() + RESULT_IDENTITY_OFFSET);
  message.below_socket_drops = load_le32(datagram, RESULT_BELOW_SOCKET_OFFSET);
  // -1 means unknown and passes; anything lower has no meaning.
  if (message.below_socket_drops < -1) return std::nullopt;
  if (message.threads < MIN_THREADS || message.threads > MAX_THREADS) return std::nullopt;
  if (message.packets < MIN_PACKETS || message.packets > MAX_PACKETS) return std::nullopt;
  // Threads and packets are held to their ranges first, because this product and the limits below
  // are built from them.
  if (message.received < 0 || message.received > message.threads * message.packets) {
    return std::nullopt;
  }
  if (message.copies < 0 || message.rejected < 0 || message.timeouts < 0) return std::nullopt;
  if (message.host_drops < -1 || message.arrival_spread_microseconds < 0) return std::nullopt;
  // What a phase of threads x packets iterations can hold: each datagram
  // received, rejected or timed out takes one, and so does each copy beyond
  // the first threads x packets; a server tells no more drops than the
  // burst had datagrams.
  const std::int64_t expected = std::int64_t{message.threads} * message.packets;
  // For 10 x 1000, 10121 copies are 121 beyond; with 9876 received, 2 rejected and 1 timed out
  // that makes exactly 10000, and one copy more is refused.
  const std::int64_t beyond = std::max<std::int64_t>(message.copies - expected, 0);
  // The sum is taken in 64 bits, since a timeouts field near the top of 32 bits would overflow it.
  if (message.received + std::int64_t{message.rejected} + message.timeouts + beyond > expected) {
    return std::nullopt;
  }
  if (message.host_drops > expected || message.below_socket_drops > expected) return std::nullopt;
  return message;
}

IdentifiedAnnouncement fill_identified_announcement(const InitialMessage& message,
                                                    std::uint64_t identity, std::uint8_t asks) {
  IdentifiedAnnouncement bytes{};
  const Datagram announcement = fill_announcement(message);
  std::memcpy(bytes.data(), announcement.data(), announcement.size());
  store_le64(bytes.data() + DATAGRAM_SIZE, identity);
  // The asks byte sits right after the identity, at 24 + 8 = 32; the bytes behind it stay zero.
  bytes[ANNOUNCEMENT_ASKS_OFFSET] = asks;
  return bytes;
}

std::uint8_t announcement_asks(const std::uint8_t* bytes, long size) {
  // The limit is the whole result size, not the offset of this byte: a shorter announcement counts
  // as having no identity, so its asks are not read either. A negative size is turned away before
  // the bytes are touched.
  return size < RESULT_SIZE ? 0 : bytes[ANNOUNCEMENT_ASKS_OFFSET];
}

std::optional<std::uint64_t> announcement_identity(const std::uint8_t* bytes, long size) {
  if (size < RESULT_SIZE) return std::nullopt;
  return load_le64(bytes + DATAGRAM_SIZE);
}

}  // namespace lumo
