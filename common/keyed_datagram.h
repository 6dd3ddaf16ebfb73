// The datagrams of a lumotx and a lumorx that share a key (--key-file):
// the announcement that asks for a result, and the result, each followed
// by the keyed hash of every byte before it, so that one who can read them
// on the path can neither forge nor alter them.
//
// Both are KEYED_SIZE bytes, the one as long as the other: a reply holds no
// more bytes than its announcement.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/keyed_hash.h"
#include "common/result_message.h"

namespace lumo {

inline constexpr int KEYED_SIZE = RESULT_SIZE + static_cast<int>(TAG_SIZE);

using KeyedDatagram = std::array<std::uint8_t, KEYED_SIZE>;

/// The announcement of `message` for the burst `identity`, as
/// fill_identified_announcement() makes it, and its keyed hash.
KeyedDatagram fill_keyed_announcement(const InitialMessage& message, std::uint64_t identity,
                                      std::span<const std::uint8_t> key, std::uint8_t asks = 0);

/// Whether an announcement of `size` bytes at `bytes` ends in the keyed
/// hash of all its bytes before it, and is long enough to carry a burst's
/// identity and to be answered with a keyed result.
bool keyed_announcement(const std::uint8_t* bytes, long size, std::span<const std::uint8_t> key);

/// The result `message` and its keyed hash.
KeyedDatagram fill_keyed_result(const ResultMessage& message, std::span<const std::uint8_t> key);

/// Whether a read of `length` bytes at `bytes` is KEYED_SIZE long and ends
/// in the keyed hash of the result before it, which check_result() then
/// judges.
bool keyed_result(long length, const std::uint8_t* bytes, std::span<const std::uint8_t> key);

}  // namespace lumo
