/*
 * Works out how many IP packets a UDP datagram leaves as for a given MTU, and from that the bytes
 * on the route and an operator's note. ip_fragments does the arithmetic, and the other two
 * functions build on its count.
 */
#include "client/fragments.h"

#include <algorithm>

namespace lumo {
namespace {

constexpr int UDP_HEADER = 8;
constexpr int IPV4_HEADER = 20;
constexpr int IPV6_HEADER = 40;
constexpr int IPV6_FRAGMENT_HEADER = 8;

}  // namespace

int ip_fragments(int size, int mtu, bool ipv6) {
  const int header = ipv6 ? IPV6_HEADER : IPV4_HEADER;
  const int payload = size + UDP_HEADER;
  if (payload + header <= mtu) return 1;
  // Every fragment but the last carries a multiple of 8 bytes.
  const int per_fragment = (mtu - header - (ipv6 ? IPV6_FRAGMENT_HEADER : 0)) / 8 * 8;
  // No room for even 8 bytes of payload: 0 stands for no possible count, which ip_bytes_on_route
  // raises to 1.
  if (per_fragment <= 0) return 0;
  // Rounds up: 1473 bytes at MTU 1500 make 1481 with the UDP header, one over 1480, so 2.
  return (payload + per_fragment - 1) / per_fragment;
}

RouteBytes ip_bytes_on_route(int size, int mtu, bool ipv6) {
  const int header = ipv6 ? IPV6_HEADER : IPV4_HEADER;
  const long payload = static_cast<long>(size) + UDP_HEADER;
  const int packets = mtu > 0 ? std::max(ip_fragments(size, mtu, ipv6), 1) : 1;
  const int fragment_header = packets > 1 && ipv6 ? IPV6_FRAGMENT_HEADER : 0;
  return {payload + static_cast<long>(packets) * (header + fragment_header), packets};
}

std::optional<std::string> fragments_note(int size, int mtu, bool ipv6) {
  const int fragments = ip_fragments(size, mtu, ipv6);
  if (fragments == 1) return std::nullopt;
  return "each datagram of " + std::to_string(size) + " bytes leaves as " +
         std::to_string(fragments) + " IP fragments (the route's MTU is " + std::to_string(mtu) +
         " bytes): the loss of any fragment loses its datagram";
}

}  // namespace lumo
