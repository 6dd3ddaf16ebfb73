#include "server/server_socket.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;

// Whether `socket` receives a datagram sent to its port from a socket of
// `family` over loopback.
bool receives_from(const UdpSocket& socket, int family) {
  UdpSocket sender(family);
  const SocketAddress to = family == AF_INET6
                               ? SocketAddress(testing::loopback6(socket.local_port()))
                               : SocketAddress(testing::loopback(socket.local_port()));
  if (!sender.send(testing::test_datagram(0, 0), to)) return false;
  Datagram datagram;
  return socket.wait_readable(5s) == WaitResult::readable && socket.receive(datagram) == 24;
}

TEST(ServerSocketTest, OneSocketTakesBothFamilies) {
  int error = 0;
  UdpSocket socket = open_server_socket(testing::free_udp_port(), error);
  ASSERT_TRUE(socket.valid()) << error;
  if (socket.family() != AF_INET6) GTEST_SKIP() << "this host has no IPv6";
  EXPECT_TRUE(receives_from(socket, AF_INET));
  EXPECT_TRUE(receives_from(socket, AF_INET6));
}

TEST(ServerSocketTest, WithoutIpv6ItFallsBackToIpv4) {
  // A host whose system cannot make an IPv6 socket at all.
  int families_asked = 0;
  const auto no_ipv6 = [&](int family) {
    ++families_asked;
    if (family == AF_INET6) {
      UdpSocket refused(-1);  // no such family: the system refuses the socket
      errno = EAFNOSUPPORT;
      return refused;
    }
    return UdpSocket(family);
  };
  int error = 0;
  UdpSocket socket = open_server_socket(testing::free_udp_port(), error, no_ipv6);
  ASSERT_TRUE(socket.valid()) << error;
  EXPECT_EQ(AF_INET, socket.family());
  EXPECT_EQ(2, families_asked);
  EXPECT_TRUE(receives_from(socket, AF_INET));
}

TEST(ServerSocketTest, APortInUseIsReportedNotFallenBackFrom) {
  UdpSocket holder(AF_INET6);
  ASSERT_TRUE(holder.bind_any(0));
  int error = 0;
  UdpSocket socket = open_server_socket(holder.local_port(), error);
  EXPECT_FALSE(socket.valid());
  EXPECT_EQ(EADDRINUSE, error);
}

}  // namespace
}  // namespace lumo
