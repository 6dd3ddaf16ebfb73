#include "server/local_broadcasts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumo {
namespace {

// Of each IPv4 subnet of the host, the addresses the system takes as its
// broadcasts whether or not a broadcast address was set: all ones and all
// zeros after the prefix (none for a /31 or /32).
std::vector<std::uint32_t> read_broadcasts() {
  std::vector<std::uint32_t> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* each = list; each != nullptr; each = each->ifa_next) {
    if (each->ifa_addr == nullptr || each->ifa_netmask == nullptr ||
        each->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    const std::uint32_t address =
        ntohl(reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr.s_addr);
    const std::uint32_t mask =
        ntohl(reinterpret_cast<const sockaddr_in*>(each->ifa_netmask)->sin_addr.s_addr);
    if (~mask <= 1) continue;
    found.push_back(htonl(address | ~mask));
    found.push_back(htonl(address & mask));
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

bool is_local_broadcast(const SocketAddress& to) {
  const SocketAddress ipv4 = unmapped(to);
  if (ipv4.family() != AF_INET) return false;
  // Read on the loop's thread alone.
  static std::vector<std::uint32_t> broadcasts;
  static std::chrono::steady_clock::time_point read_at{};
  const auto now = std::chrono::steady_clock::now();
  if (read_at == std::chrono::steady_clock::time_point{} ||
      now - read_at >= std::chrono::seconds{1}) {
    broadcasts = read_broadcasts();
    read_at = now;
  }
  const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(ipv4.get())->sin_addr.s_addr;
  return std::find(broadcasts.begin(), broadcasts.end(), address) != broadcasts.end();
}

}  // namespace lumo
