// Windows tells of its interfaces' discards through the IP Helper: the
// interface a route leaves by (GetBestInterfaceEx) and its counters
// (GetIfEntry2). It has no queueing disciplines and no per-CPU backlog to
// read, and no counter of a receive ring apart from the discards.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>

#include "common/link_counters.h"

namespace lumo {

std::optional<int> route_device(const SocketAddress& to, const SocketAddress&) {
  if (to.family() != AF_INET && to.family() != AF_INET6) return std::nullopt;
  sockaddr_storage copy{};
  std::memcpy(&copy, to.get(), static_cast<std::size_t>(to.size()));
  DWORD index = 0;
  if (GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&copy), &index) != NO_ERROR) {
    return std::nullopt;
  }
  return static_cast<int>(index);
}

std::optional<LinkCounters> read_link_counters(int index) {
  MIB_IF_ROW2 row{};
  row.InterfaceIndex = static_cast<NET_IFINDEX>(index);
  if (GetIfEntry2(&row) != NO_ERROR) return std::nullopt;
  LinkCounters counters;
  counters.index = index;
  char name[sizeof row.Alias] = {};
  if (WideCharToMultiByte(CP_UTF8, 0, row.Alias, -1, name, sizeof name, nullptr, nullptr) > 0) {
    counters.device = name;
  }
  // What the interface discarded on the way out and on receipt.
  counters.tx_dropped = row.OutDiscards;
  counters.rx_dropped = row.InDiscards;
  return counters;
}

// Read one by one where they are needed.
std::vector<LinkCounters> read_every_link_counters() { return {}; }

std::optional<std::vector<BacklogDrops>> read_backlog_drops() { return std::nullopt; }

}  // namespace lumo
