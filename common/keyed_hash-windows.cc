// Windows' own HMAC (CNG), so that the Windows build needs no library of
// its own for it.
#include <windows.h>
// Not sorted: bcrypt.h needs windows.h's types.
#include <bcrypt.h>

#include <cstdlib>

#include "common/keyed_hash.h"

namespace lumo {

Tag keyed_hash(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  Tag tag{};
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  const bool made = BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG) == 0 &&
                    BCryptCreateHash(provider, &hash, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                     static_cast<ULONG>(key.size()), 0) == 0 &&
                    BCryptHashData(hash, const_cast<PUCHAR>(message.data()),
                                   static_cast<ULONG>(message.size()), 0) == 0 &&
                    BCryptFinishHash(hash, tag.data(), static_cast<ULONG>(tag.size()), 0) == 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (provider != nullptr) BCryptCloseAlgorithmProvider(provider, 0);
  // Only a system without SHA-256 fails here; no tag may then pass.
  if (!made) std::abort();
  return tag;
}

bool tag_matches(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 const std::uint8_t* tag) {
  const Tag expected = keyed_hash(key, message);
  std::uint8_t differ = 0;
  for (std::size_t i = 0; i < TAG_SIZE; ++i)
    differ |= static_cast<std::uint8_t>(expected[i] ^ tag[i]);
  return differ == 0;
}

}  // namespace lumo
