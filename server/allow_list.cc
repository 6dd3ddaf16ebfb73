#include "server/allow_list.h"

#include <cstring>

#include "common/option_values.h"
#include "common/socket_headers.h"

namespace lumo {
namespace {

// The v4-mapped form of an IPv4 address: ::ffff:a.b.c.d.
std::array<std::uint8_t, 16> mapped(const in_addr& address) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[10] = 0xff;
  bytes[11] = 0xff;
  std::memcpy(bytes.data() + 12, &address, 4);
  return bytes;
}

}  // namespace

std::optional<Prefix> parse_prefix(const std::string& text) {
  const std::size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  Prefix prefix;
  int most = 0;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    prefix.bytes = mapped(v4);
    most = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    std::memcpy(prefix.bytes.data(), &v6, 16);
    most = 128;
  } else {
    return std::nullopt;
  }
  long bits = most;
  if (slash != std::string::npos) {
    const std::optional<long> given = parse_whole_number(text.c_str() + slash + 1, 0, most);
    if (!given) return std::nullopt;
    bits = *given;
  }
  // An IPv4 prefix counts the 96 bits of the mapping before its own.
  prefix.bits = static_cast<int>(bits) + (most == 32 ? 96 : 0);
  return prefix;
}

std::optional<std::array<std::uint8_t, 16>> address_bytes(const SocketAddress& address) {
  if (address.family() == AF_INET) {
    return mapped(reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr);
  }
  if (address.family() == AF_INET6) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address.get())->sin6_addr, 16);
    return bytes;
  }
  return std::nullopt;
}

bool in_prefix(const std::array<std::uint8_t, 16>& address, const Prefix& prefix) {
  const int whole = prefix.bits / 8;
  if (std::memcmp(address.data(), prefix.bytes.data(), static_cast<std::size_t>(whole)) != 0) {
    return false;
  }
  const int rest = prefix.bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (address[static_cast<std::size_t>(whole)] & mask) ==
         (prefix.bytes[static_cast<std::size_t>(whole)] & mask);
}

bool AllowList::allows(const SocketAddress& address) const {
  if (prefixes_.empty()) return true;
  const std::optional<std::array<std::uint8_t, 16>> bytes = address_bytes(address);
  if (!bytes) return false;
  for (const Prefix& prefix : prefixes_) {
    if (in_prefix(*bytes, prefix)) return true;
  }
  return false;
}

bool same_host(const SocketAddress& a, const SocketAddress& b) {
  const auto first = address_bytes(a);
  const auto second = address_bytes(b);
  return first && second && *first == *second;
}

}  // namespace lumo
