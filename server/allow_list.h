// The hosts a shared lumorx takes measurements from: prefixes of IPv4 and
// IPv6 addresses, and whether an address lies in one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/udp_socket.h"

namespace lumo {

/// One prefix: an address of 16 bytes (IPv4 as v4-mapped IPv6) and how many
/// of its leading bits count.
struct Prefix {
  std::array<std::uint8_t, 16> bytes{};
  int bits = 0;
};

/// A prefix from its text: "10.0.0.0/8", "::1/128", or a bare address (one
/// host). Nothing for anything else, a length beyond the family's included.
std::optional<Prefix> parse_prefix(const std::string& text);

/// The 16 bytes `address` compares by: IPv4 as v4-mapped IPv6. Nothing for
/// an address of another family.
std::optional<std::array<std::uint8_t, 16>> address_bytes(const SocketAddress& address);

/// Whether `address` lies in `prefix`.
bool in_prefix(const std::array<std::uint8_t, 16>& address, const Prefix& prefix);

/// The hosts allowed: every host while the list is empty.
class AllowList {
 public:
  void add(const Prefix& prefix) { prefixes_.push_back(prefix); }
  bool empty() const { return prefixes_.empty(); }
  /// Whether `address` may take part.
  bool allows(const SocketAddress& address) const;

 private:
  std::vector<Prefix> prefixes_;
};

/// Whether `a` and `b` are the same host (their ports aside); an IPv4
/// address and its v4-mapped IPv6 form are the same.
bool same_host(const SocketAddress& a, const SocketAddress& b);

}  // namespace lumo
