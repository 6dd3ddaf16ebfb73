// The hosts a shared lumorx takes measurements from: prefixes of IPv4 and
// IPv6 addresses, and whether an address lies in one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/udp_socket.h"

namespace lumo {

/// One prefix: an address of 16 bytes (IPv4 as v4-mapped IPv6), how many of
/// its leading bits count, and whether it names IPv4 hosts (an IPv4 prefix,
/// or a v4-mapped one). An IPv6 prefix names IPv6 hosts only, however
/// short: IPv4 hosts, which compare as v4-mapped addresses, lie outside it.
struct Prefix {
  std::array<std::uint8_t, 16> bytes{};
  int bits = 0;
  bool ipv4 = false;
};

/// A prefix from its text: "10.0.0.0/8", "::1/128", or a bare address (one
/// host); a v4-mapped one ("::ffff:10.0.0.0/104") is the IPv4 prefix it
/// names. Nothing for anything else, with the reason in `why` where one
/// is more than "not a prefix": host bits set beyond the length, a length
/// or an IPv4 address's number with a leading zero, a v4-mapped prefix
/// shorter than the mapping.
std::optional<Prefix> parse_prefix(const std::string& text, std::string* why = nullptr);

/// Whether `address` lies in `prefix`.
bool in_prefix(const std::array<std::uint8_t, 16>& address, const Prefix& prefix);

/// The hosts allowed: every host while the list is empty. Its prefixes are
/// kept as sorted ranges that do not overlap, so that a source is looked up
/// in logarithmic time however many there are.
class AllowList {
 public:
  AllowList() = default;
  explicit AllowList(const std::vector<Prefix>& prefixes);
  bool empty() const { return ranges_.empty(); }
  /// Whether `address` may take part.
  bool allows(const SocketAddress& address) const;

 private:
  // The first and last address of a range, each as two 64-bit halves.
  using Address = std::pair<std::uint64_t, std::uint64_t>;
  std::vector<std::pair<Address, Address>> ranges_;
};

}  // namespace lumo
