#include "common/keyed_hash.h"

#include <sodium.h>

#include <cstdlib>

namespace lumo {

Tag keyed_hash(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  // Once, as the library asks; it fails only where the system has no
  // random source, which the hash does not use.
  [[maybe_unused]] static const int initialised = sodium_init();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, message.data(), message.size());
  Tag tag{};
  crypto_auth_hmacsha256_final(&state, tag.data());
  sodium_memzero(&state, sizeof state);
  return tag;
}

bool tag_matches(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 const std::uint8_t* tag) {
  const Tag expected = keyed_hash(key, message);
  return sodium_memcmp(expected.data(), tag, TAG_SIZE) == 0;
}

}  // namespace lumo
