/*
 * Sorts a destination address into unicast, broadcast or multicast from its bytes and the caller's
 * flag alone. IPv4 and v4-mapped IPv6 addresses end in the same helper, so both spellings of an
 * address get one answer.
 */
#include "server/destination_kind.h"

#include <cstdint>
#include <cstring>

#include "common/socket_headers.h"

namespace lumo {
namespace {

DestinationKind ipv4_kind(const std::uint8_t* address, bool not_own) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = bits << 8 | address[i];
  if (bits == 0xffffffffU || bits == 0) return DestinationKind::broadcast;
  if ((bits >> 28) == 0xe) return DestinationKind::multicast;
  return not_own ? DestinationKind::broadcast : DestinationKind::unicast;
}

}  // namespace

DestinationKind destination_kind(const SocketAddress& to, bool not_own) {
  if (to.family() == AF_INET) {
    const in_addr& address = reinterpret_cast<const sockaddr_in*>(to.get())->sin_addr;
    return ipv4_kind(reinterpret_cast<const std::uint8_t*>(&address), not_own);
  }
  if (to.family() != AF_INET6) return DestinationKind::unicast;
  const std::uint8_t* bytes = reinterpret_cast<const sockaddr_in6*>(to.get())->sin6_addr.s6_addr;
  if (bytes[0] == 0xff) return DestinationKind::multicast;
  static constexpr std::uint8_t MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes, MAPPED, sizeof MAPPED) == 0) return ipv4_kind(bytes + 12, not_own);
  return DestinationKind::unicast;
}

}  // namespace lumo
