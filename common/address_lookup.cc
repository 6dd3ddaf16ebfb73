/*
 * Turns a name into a socket address by trying it as dotted IPv4, then as an IPv6 literal, then
 * through getaddrinfo, and writes `address` only on success.
 */
#include "common/address_lookup.h"

#include "common/socket_headers.h"

namespace lumo {

bool resolve_address(const char* name, SocketAddress& address, int family) {
  // A literal of the other family is no address of the one asked for.
  const auto dotted = static_cast<std::uint32_t>(inet_addr(name));
  if (dotted != INADDR_NONE) {
    if (family == AF_INET6) return false;
    address = ipv4_socket_address(dotted, 0);
    return true;
  }
  in6_addr literal{};
  if (inet_pton(AF_INET6, name, &literal) == 1) {
    if (family == AF_INET) return false;
    address = ipv6_socket_address(literal, 0);
    return true;
  }
  addrinfo hints{};
  hints.ai_family = family;
  // Naming one socket type keeps getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  const addrinfo* chosen = nullptr;
  // Two passes, so that an IPv4 address wins wherever it stands in the list.
  for (const addrinfo* at = found; at != nullptr && chosen == nullptr; at = at->ai_next) {
    if (at->ai_family == AF_INET) chosen = at;
  }
  for (const addrinfo* at = found; at != nullptr && chosen == nullptr; at = at->ai_next) {
    if (at->ai_family == AF_INET6) chosen = at;
  }
  if (chosen != nullptr && chosen->ai_family == AF_INET) {
    address = ipv4_socket_address(
        reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr.s_addr, 0);
  } else if (chosen != nullptr) {
    address =
        ipv6_socket_address(reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr, 0);
  }
  // `chosen` points into this list, so it is freed only after the address was copied out.
  freeaddrinfo(found);
  return chosen != nullptr;
}

}  // namespace lumo
