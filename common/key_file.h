// The key of --key-file, which a lumotx shares with the lumorx it measures
// with: its announcements and the results that answer them then carry a
// keyed hash that no one without the key can make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo {

inline constexpr std::size_t LEAST_KEY_BYTES = 16;
inline constexpr std::size_t MOST_KEY_BYTES = 4096;

/// The bytes of a shared key; none where no key is given.
struct SharedKey {
  std::vector<std::uint8_t> bytes;

  bool given() const { return !bytes.empty(); }
  std::span<const std::uint8_t> view() const { return bytes; }
};

/// The key a key file holds: its bytes, less one line end at the end (so
/// that a key written by `openssl rand -hex 32 >FILE` or an editor is the
/// same on both hosts), LEAST_KEY_BYTES to MOST_KEY_BYTES of them. Nothing,
/// with the reason in `why`, for any other.
std::optional<SharedKey> key_of(std::string_view contents, std::string* why);

/// Reads the key of the file at `path`: a regular file that other users
/// may neither read nor write (and whose group may not write it). Nothing,
/// with the reason in `why`, where it cannot be used.
std::optional<SharedKey> read_key_file(const std::string& path, std::string* why);

}  // namespace lumo
