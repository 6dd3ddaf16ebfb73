// The counters over rtnetlink (libmnl): one request and its reply on a
// socket of its own per reading, a second at most each.
#include "common/link_counters.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/netlink_replies.h"

namespace lumo {
namespace {

// A request holds a header and two addresses; the kernel sends a dump in
// parts of at most a page or 32 KiB.
constexpr std::size_t REQUEST_BYTES = 256;
constexpr std::size_t PART_BYTES = 32768;

struct CloseSocket {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using Netlink = std::unique_ptr<mnl_socket, CloseSocket>;

Netlink open_netlink() {
  Netlink socket(mnl_socket_open(NETLINK_ROUTE));
  if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return nullptr;
  const timeval limit{1, 0};
  setsockopt(mnl_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return socket;
}

// Sends `request` and gathers every part of the reply until the kernel
// says it is done (a dump) or after the first part (a plain request).
// Nothing where the exchange fails or the kernel answers with an error.
std::optional<std::vector<std::uint8_t>> exchange(nlmsghdr* request, bool dump) {
  const Netlink socket = open_netlink();
  if (!socket) return std::nullopt;
  request->nlmsg_seq = 1;
  if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) return std::nullopt;
  const unsigned port = mnl_socket_get_portid(socket.get());
  std::vector<std::uint8_t> reply;
  std::vector<std::uint8_t> part(PART_BYTES);
  for (;;) {
    const ssize_t got = mnl_socket_recvfrom(socket.get(), part.data(), part.size());
    if (got <= 0) return std::nullopt;
    const int run =
        mnl_cb_run(part.data(), static_cast<std::size_t>(got), 1, port, nullptr, nullptr);
    if (run < 0) return std::nullopt;
    reply.insert(reply.end(), part.begin(), part.begin() + got);
    if (run == MNL_CB_STOP || !dump) return reply;
  }
}

// Sends a request of `type` that carries `header` and nothing else, as a
// dump where `dump` says so, and gathers its reply.
template <typename Header>
std::optional<std::vector<std::uint8_t>> ask(std::uint16_t type, const Header& header, bool dump) {
  alignas(nlmsghdr) std::uint8_t buffer[REQUEST_BYTES] = {};
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = type;
  request->nlmsg_flags = dump ? NLM_F_REQUEST | NLM_F_DUMP : NLM_F_REQUEST;
  std::memcpy(mnl_nlmsg_put_extra_header(request, sizeof header), &header, sizeof header);
  return exchange(request, dump);
}

}  // namespace

std::optional<int> route_device(const SocketAddress& to, const SocketAddress& from) {
  alignas(nlmsghdr) std::uint8_t buffer[REQUEST_BYTES] = {};
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETROUTE;
  request->nlmsg_flags = NLM_F_REQUEST;
  auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)));
  route->rtm_family = static_cast<unsigned char>(to.family());
  const auto put = [&](int type, const SocketAddress& address, unsigned char& length) {
    if (address.family() == AF_INET) {
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address.get());
      mnl_attr_put(request, static_cast<std::uint16_t>(type), 4, &ipv4->sin_addr);
      length = 32;
    } else if (address.family() == AF_INET6) {
      const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address.get());
      mnl_attr_put(request, static_cast<std::uint16_t>(type), 16, &ipv6->sin6_addr);
      length = 128;
    }
  };
  if (to.family() != AF_INET && to.family() != AF_INET6) return std::nullopt;
  put(RTA_DST, to, route->rtm_dst_len);
  if (from.family() == to.family()) put(RTA_SRC, from, route->rtm_src_len);
  const std::optional<std::vector<std::uint8_t>> reply = exchange(request, false);
  if (!reply) return std::nullopt;
  return route_reply_device(*reply);
}

std::optional<LinkCounters> read_link_counters(int index) {
  LinkCounters counters;
  ifinfomsg link{};
  link.ifi_index = index;
  const std::optional<std::vector<std::uint8_t>> reply = ask(RTM_GETLINK, link, false);
  if (!reply || !read_link_reply(*reply, index, counters)) return std::nullopt;
  tcmsg qdisc{};
  qdisc.tcm_ifindex = index;
  const std::optional<std::vector<std::uint8_t>> dump = ask(RTM_GETQDISC, qdisc, true);
  if (!dump || !add_qdisc_dump(*dump, index, counters)) return std::nullopt;
  return counters;
}

std::vector<LinkCounters> read_every_link_counters() {
  std::vector<LinkCounters> every;
  const std::optional<std::vector<std::uint8_t>> links = ask(RTM_GETLINK, ifinfomsg{}, true);
  if (!links) return every;
  const std::optional<std::vector<std::uint8_t>> qdiscs = ask(RTM_GETQDISC, tcmsg{}, true);
  if (!qdiscs) return every;
  for (const int index : link_reply_indices(*links)) {
    LinkCounters counters;
    if (read_link_reply(*links, index, counters) && add_qdisc_dump(*qdiscs, index, counters)) {
      every.push_back(counters);
    }
  }
  return every;
}

std::optional<std::vector<BacklogDrops>> read_backlog_drops() {
  std::ifstream file("/proc/net/softnet_stat");
  if (!file) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return softnet_backlog_drops(text);
}

}  // namespace lumo
