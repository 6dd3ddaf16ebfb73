/*
 * Builds the protocol's two datagrams and decides whether a read is an announcement. Both builders
 * start from with_text and then store their integers; check_announcement tests length and text
 * before it loads the counts.
 */
#include "common/datagram.h"

#include <cstring>
#include <string_view>

namespace lumo {
namespace {

constexpr std::string_view INITIAL_TEXT = "Initial Message";
constexpr std::string_view TEST_TEXT = TEST_MESSAGE_TEXT;

// 15 characters and one zero make 16, so the first integer follows directly.
static_assert(INITIAL_TEXT.size() + 1 == MESSAGE_TEXT_SIZE,
              "the announcement's text and its zero fill the text field exactly");
static_assert(TEST_TEXT.size() + 1 <= MESSAGE_TEXT_SIZE);

// Neither text holds a zero byte, so a comparison that stops where both sides
// hold a zero never stops early: every one of the text's bytes must match.
bool text_matches(const Datagram& datagram, std::string_view text) {
  return std::memcmp(datagram.data(), text.data(), text.size()) == 0;
}

Datagram with_text(std::string_view text) {
  // Zeroing everything first supplies the fill after the text, and the packet number 0 that
  // fill_test_message never stores.
  Datagram datagram{};
  std::memcpy(datagram.data(), text.data(), text.size());
  return datagram;
}

}  // namespace

Datagram fill_announcement(const InitialMessage& message) {
  Datagram datagram = with_text(INITIAL_TEXT);
  store_le32(datagram, FIRST_FIELD_OFFSET, message.threads);
  store_le32(datagram, SECOND_FIELD_OFFSET, message.packets);
  return datagram;
}

Datagram fill_test_message(std::int32_t thread) {
  Datagram datagram = with_text(TEST_TEXT);
  store_le32(datagram, FIRST_FIELD_OFFSET, thread);
  return datagram;
}

std::optional<InitialMessage> check_announcement(long length, const Datagram& datagram) {
  // A failed read's length of -1 is refused here as well.
  if (length != DATAGRAM_SIZE || !text_matches(datagram, INITIAL_TEXT)) return std::nullopt;
  const InitialMessage message{load_le32(datagram, FIRST_FIELD_OFFSET),
                               load_le32(datagram, SECOND_FIELD_OFFSET)};
  // The counts are signed, so FF FF FF FF loads as -1 and fails the lower bound.
  if (message.threads < MIN_THREADS || message.threads > MAX_THREADS) return std::nullopt;
  if (message.packets < MIN_PACKETS || message.packets > MAX_PACKETS) return std::nullopt;
  return message;
}

}  // namespace lumo
