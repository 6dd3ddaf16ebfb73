// An IPv4 or IPv6 socket address, as both programs name their peers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/socket_headers.h"

namespace lumo {

/// An IPv4 socket address holding only the family, `port` (host order) and
/// `address` (network order); every other byte is zero.
sockaddr_in ipv4_socket_address(std::uint32_t address, std::uint16_t port);

/// An IPv6 socket address holding only the family, `port` (host order) and
/// `address`; every other byte is zero.
sockaddr_in6 ipv6_socket_address(const in6_addr& address, std::uint16_t port);

/// The port of an IPv4 or IPv6 socket address, in host order; 0 for another
/// family.
std::uint16_t port_of(const sockaddr_storage& address);

/// An IPv4 or IPv6 socket address.
class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(const sockaddr_in& address);   // NOLINT: an IPv4 address is one
  SocketAddress(const sockaddr_in6& address);  // NOLINT: an IPv6 address is one

  int family() const { return storage_.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t size() const { return size_; }
  /// The port, in host order.
  std::uint16_t port() const;
  /// The same address with another port.
  SocketAddress with_port(std::uint16_t port) const;
  /// The address in its usual text form: 127.0.0.1, ::1.
  std::string text() const;
  /// The host's address as people read it: a v4-mapped IPv6 address (an
  /// IPv4 host on a dual-stack socket) in its IPv4 form.
  std::string host_text() const;

 private:
  sockaddr_storage storage_{};
  socklen_t size_ = 0;
};

/// The IPv4 or IPv6 address that the system wrote into `noted` (a read's
/// source); an empty one for another family.
SocketAddress socket_address_of(const sockaddr_storage& noted);

/// The 16 bytes `address` compares by: IPv4 as v4-mapped IPv6. Nothing for
/// an address of another family.
std::optional<std::array<std::uint8_t, 16>> address_bytes(const SocketAddress& address);

/// Whether `a` and `b` are the same host (their ports aside); an IPv4
/// address and its v4-mapped IPv6 form are the same.
bool same_host(const SocketAddress& a, const SocketAddress& b);

/// Whether `address` is a loopback address: 127.0.0.0/8 (also v4-mapped)
/// or ::1.
bool is_loopback(const SocketAddress& address);

/// A v4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it names,
/// port and all; any other address as it is.
SocketAddress unmapped(const SocketAddress& address);

}  // namespace lumo
