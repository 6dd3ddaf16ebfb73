// A forger for the tests of a hostile network: sends announcements, test
// datagrams or junk to any address, broadcast and multicast included, as
// many as asked, so that a path test in its own namespaces can play an
// attacker on the link. Not shipped.
//   lumo_forge ADDRESS PORT WHAT [COUNT [GAP_MS]]
//   WHAT: announce:THREADS:PACKETS (asks for a result, as lumotx --wait
//         does), test:THREAD:PACKET, or junk (one byte)
#include <netdb.h>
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

}  // namespace

int main(int argc, char** argv) {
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
