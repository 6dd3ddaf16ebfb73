// The keyed hash with which a lumotx and a lumorx that share a key tell
// each other's datagrams from anyone else's: HMAC-SHA-256 (RFC 2104,
// FIPS 180-4), the same on every system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumo {

inline constexpr std::size_t TAG_SIZE = 32;

/// The keyed hash of a message.
using Tag = std::array<std::uint8_t, TAG_SIZE>;

/// The HMAC-SHA-256 of `message` under `key` (any length).
Tag keyed_hash(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

/// Whether the TAG_SIZE bytes at `tag` are the keyed hash of `message`,
/// compared in a time that does not depend on where they differ.
bool tag_matches(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 const std::uint8_t* tag);

}  // namespace lumo
