#include "common/socket_address.h"

#include <algorithm>
#include <cstring>

namespace lumo {

std::uint16_t port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  return 0;
}

sockaddr_in ipv4_socket_address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in socket_address;
  // Clears the padding too, so equal addresses have equal bytes.
  std::memset(&socket_address, 0, sizeof socket_address);
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  socket_address.sin_addr.s_addr = address;
  return socket_address;
}

sockaddr_in6 ipv6_socket_address(const in6_addr& address, std::uint16_t port) {
  sockaddr_in6 socket_address;
  // Flow information and scope id stay zero, as neither is passed in.
  std::memset(&socket_address, 0, sizeof socket_address);
  socket_address.sin6_family = AF_INET6;
  socket_address.sin6_port = htons(port);
  socket_address.sin6_addr = address;
  return socket_address;
}

// size_ is the length of the concrete structure, not of the larger storage, so get() and size()
// together describe exactly one address.
SocketAddress::SocketAddress(const sockaddr_in& address) : size_(sizeof address) {
  std::memcpy(&storage_, &address, sizeof address);
}

SocketAddress::SocketAddress(const sockaddr_in6& address) : size_(sizeof address) {
  std::memcpy(&storage_, &address, sizeof address);
}

std::uint16_t SocketAddress::port() const { return port_of(storage_); }

// The port is replaced in a copy; an address of another family comes back unchanged.
SocketAddress SocketAddress::with_port(std::uint16_t port) const {
  SocketAddress other = *this;
  if (family() == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&other.storage_)->sin6_port = htons(port);
  if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&other.storage_)->sin_port = htons(port);
  return other;
}

std::string SocketAddress::text() const {
  char text[INET6_ADDRSTRLEN] = "";
  if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text,
              sizeof text);
  } else if (family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text,
              sizeof text);
  }
  return text;
}

std::string SocketAddress::host_text() const {
  if (family() == AF_INET6) {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, address.s6_addr + 12, text, sizeof text);
      return text;
    }
  }
  return this->text();
}

// Copying into the structure of the right family lets the matching constructor set the size.
// Another family gives an address of size 0.
SocketAddress socket_address_of(const sockaddr_storage& noted) {
  if (noted.ss_family == AF_INET6) {
    sockaddr_in6 address{};
    std::memcpy(&address, &noted, sizeof address);
    return address;
  }
  if (noted.ss_family == AF_INET) {
    sockaddr_in address{};
    std::memcpy(&address, &noted, sizeof address);
    return address;
  }
  return {};
}

SocketAddress unmapped(const SocketAddress& address) {
  if (address.family() != AF_INET6) return address;
  const auto& ipv6 = *reinterpret_cast<const sockaddr_in6*>(address.get());
  if (!IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr)) return address;
  std::uint32_t ipv4 = 0;
  std::memcpy(&ipv4, ipv6.sin6_addr.s6_addr + 12, sizeof ipv4);
  return ipv4_socket_address(ipv4, ntohs(ipv6.sin6_port));
}

std::optional<std::array<std::uint8_t, 16>> address_bytes(const SocketAddress& address) {
  std::array<std::uint8_t, 16> bytes{};
  if (address.family() == AF_INET) {
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr,
                4);
    return bytes;
  }
  if (address.family() == AF_INET6) {
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address.get())->sin6_addr, 16);
    return bytes;
  }
  return std::nullopt;
}

bool same_host(const SocketAddress& a, const SocketAddress& b) {
  const auto first = address_bytes(a);
  const auto second = address_bytes(b);
  return first && second && *first == *second;
}

bool is_loopback(const SocketAddress& address) {
  const std::optional<std::array<std::uint8_t, 16>> bytes = address_bytes(address);
  if (!bytes) return false;
  static constexpr std::array<std::uint8_t, 16> IPV6_LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 0, 1};
  const bool mapped = std::all_of(bytes->begin(), bytes->begin() + 10,
                                  [](std::uint8_t byte) { return byte == 0; }) &&
                      (*bytes)[10] == 0xff && (*bytes)[11] == 0xff;
  return *bytes == IPV6_LOOPBACK || (mapped && (*bytes)[12] == 127);
}

}  // namespace lumo
