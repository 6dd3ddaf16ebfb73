/*
 * Appends the keyed hash to plain announcements and results, and checks it on arrival. Both fill
 * functions go through sealed(), whose fixed-size span lets only RESULT_SIZE bytes in, so the hash
 * starts at that offset.
 */
#include "common/keyed_datagram.h"

#include <algorithm>

namespace lumo {
namespace {

KeyedDatagram sealed(std::span<const std::uint8_t, RESULT_SIZE> bytes,
                     std::span<const std::uint8_t> key) {
  KeyedDatagram datagram{};
  std::copy(bytes.begin(), bytes.end(), datagram.begin());
  const Tag tag = keyed_hash(key, bytes);
  std::copy(tag.begin(), tag.end(), datagram.begin() + RESULT_SIZE);
  return datagram;
}

}  // namespace

KeyedDatagram fill_keyed_announcement(const InitialMessage& message, std::uint64_t identity,
                                      std::span<const std::uint8_t> key, std::uint8_t asks) {
  return sealed(fill_identified_announcement(message, identity, asks), key);
}

bool keyed_announcement(const std::uint8_t* bytes, long size, std::span<const std::uint8_t> key) {
  // Must come before the subtraction: a size below TAG_SIZE would wrap to a huge body.
  if (size < KEYED_SIZE) return false;
  const auto body = static_cast<std::size_t>(size) - TAG_SIZE;
  return tag_matches(key, {bytes, body}, bytes + body);
}

KeyedDatagram fill_keyed_result(const ResultMessage& message, std::span<const std::uint8_t> key) {
  return sealed(fill_result(message), key);
}

bool keyed_result(long length, const std::uint8_t* bytes, std::span<const std::uint8_t> key) {
  // The length is compared first, so that a short read is not searched for a hash beyond its end.
  return length == KEYED_SIZE && tag_matches(key, {bytes, RESULT_SIZE}, bytes + RESULT_SIZE);
}

}  // namespace lumo
