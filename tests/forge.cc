// A forger for the tests of a hostile network: sends announcements, test
// datagrams or junk to any address, broadcast and multicast included, as
// many as asked, so that a path test in its own namespaces can play an
// attacker on the link. Not shipped.
//   lumo_forge ADDRESS PORT WHAT [COUNT [GAP_MS]]
//   WHAT: announce:THREADS:PACKETS (asks for a result, as lumotx --wait
//         does), test:THREAD:PACKET, or junk (one byte)
//   lumo_forge icmp FROM CLIENT CLIENT_PORT SERVER SERVER_PORT
//     sends, from a raw socket, an ICMP port unreachable from FROM to
//     CLIENT, quoting a UDP datagram CLIENT:CLIENT_PORT to
//     SERVER:SERVER_PORT (IPv4; needs CAP_NET_RAW)
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/datagram.h"
#include "common/result_message.h"

namespace {

std::vector<std::uint8_t> datagram_of(const std::string& what) {
  int first = 0;
  int second = 0;
  if (std::sscanf(what.c_str(), "announce:%d:%d", &first, &second) == 2) {
    const lumo::IdentifiedAnnouncement announced =
        lumo::fill_identified_announcement({first, second}, 0x6c756d6f666f7267ULL);
    return {announced.begin(), announced.end()};
  }
  if (std::sscanf(what.c_str(), "test:%d:%d", &first, &second) == 2) {
    lumo::Datagram datagram = lumo::fill_test_message(first);
    lumo::set_packet(datagram.data(), second);
    return {datagram.begin(), datagram.end()};
  }
  if (what == "junk") return {0};
  return {};
}

std::uint16_t checksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += std::uint32_t{bytes[i]} << 8 | bytes[i + 1];
  if (size % 2 == 1) sum += std::uint32_t{bytes[size - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

// An IPv4 header of `total` bytes from `from` to `to` carrying `protocol`.
void ip_header(std::uint8_t* at, std::size_t total, const in_addr& from, const in_addr& to,
               std::uint8_t protocol) {
  at[0] = 0x45;
  put16(at + 2, static_cast<std::uint16_t>(total));
  at[8] = 64;
  at[9] = protocol;
  std::memcpy(at + 12, &from, 4);
  std::memcpy(at + 16, &to, 4);
  put16(at + 10, checksum(at, 20));
}

int forge_icmp(char** argv) {
  in_addr from{};
  in_addr client{};
  in_addr server{};
  if (inet_pton(AF_INET, argv[2], &from) != 1 || inet_pton(AF_INET, argv[3], &client) != 1 ||
      inet_pton(AF_INET, argv[5], &server) != 1) {
    std::fprintf(stderr, "%s: IPv4 addresses only\n", argv[0]);
    return 2;
  }
  // The outer header, the ICMP header, and the datagram it quotes: its IP
  // header and the first 8 bytes (the UDP header).
  std::uint8_t packet[20 + 8 + 20 + 8] = {};
  ip_header(packet, sizeof packet, from, client, IPPROTO_ICMP);
  std::uint8_t* icmp = packet + 20;
  icmp[0] = 3;  // destination unreachable
  icmp[1] = 3;  // port unreachable
  std::uint8_t* quoted = icmp + 8;
  ip_header(quoted, 20 + 8 + 24, client, server, IPPROTO_UDP);
  put16(quoted + 20, static_cast<std::uint16_t>(std::strtol(argv[4], nullptr, 10)));
  put16(quoted + 22, static_cast<std::uint16_t>(std::strtol(argv[6], nullptr, 10)));
  put16(quoted + 24, 8 + 24);
  put16(icmp + 2, checksum(icmp, sizeof packet - 20));
  const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  if (raw < 0) {
    std::perror("raw socket");
    return 1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = client;
  const bool sent = ::sendto(raw, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to) == static_cast<ssize_t>(sizeof packet);
  if (!sent) std::perror("sendto");
  ::close(raw);
  return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "icmp") return forge_icmp(argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT WHAT [COUNT [GAP_MS]]\n", argv[0]);
    return 2;
  }
  const std::vector<std::uint8_t> datagram = datagram_of(argv[3]);
  if (datagram.empty()) {
    std::fprintf(stderr, "%s: cannot forge '%s'\n", argv[0], argv[3]);
    return 2;
  }
  const long count = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 1;
  const long gap_ms = argc > 5 ? std::strtol(argv[5], nullptr, 10) : 0;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* to = nullptr;
  if (::getaddrinfo(argv[1], argv[2], &hints, &to) != 0) {
    std::fprintf(stderr, "%s: no address %s\n", argv[0], argv[1]);
    return 2;
  }
  const int socket = ::socket(to->ai_family, SOCK_DGRAM, 0);
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  int status = 0;
  for (long i = 0; i < count; ++i) {
    if (::sendto(socket, datagram.data(), datagram.size(), 0, to->ai_addr, to->ai_addrlen) < 0) {
      std::perror("sendto");
      status = 1;
      break;
    }
    if (gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
  ::close(socket);
  ::freeaddrinfo(to);
  return status;
}
