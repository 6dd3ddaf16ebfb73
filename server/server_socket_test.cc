/*
 * Checks the making and binding of the server's sockets with real datagrams over loopback: which
 * family is bound, what happens without IPv6 or with the port taken, and how datagrams are shared
 * among several readers. The single-socket tests go through open_server_socket(); the test of
 * several readers calls make_server_sockets() and bind_readers() itself, as the server does. Waits
 * are limited to five seconds, so a lost datagram fails a test instead of hanging it.
 */
#include "server/server_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "common/address_lookup.h"
#include "tests/status_checks.h"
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
  // A failed send counts as not received, so a host that cannot reach the socket at all gives
  // false as well.
  if (!sender.send(testing::test_datagram(0, 0), to).ok()) return false;
  Datagram datagram;
  // The wait comes first so that the read finds something queued. A test datagram is 24 bytes
  // long; a read that fails becomes 0 and does not match.
  return socket.wait_readable(5s) == WaitResult::readable &&
         socket.receive(datagram).value_or(0) == 24;
}

TEST(ServerSocketTest, OneSocketTakesBothFamilies) {
  Result<UdpSocket> opened = open_server_socket(testing::free_udp_port());
  ASSERT_TRUE(testing::succeeded(opened));
  const UdpSocket socket = std::move(opened).value();
  // The fallback to IPv4 is a valid result on a host without IPv6, but leaves nothing to check
  // here, so the test is skipped, not failed.
  if (socket.family() != AF_INET6) GTEST_SKIP() << "this host has no IPv6";
  EXPECT_TRUE(receives_from(socket, AF_INET));
  EXPECT_TRUE(receives_from(socket, AF_INET6));
}

TEST(ServerSocketTest, WithoutIpv6ItFallsBackToIpv4) {
  // A host whose system cannot make an IPv6 socket at all.
  int families_asked = 0;
  const auto no_ipv6 = [&](int family) {
    ++families_asked;
    // The system refuses the IPv6 socket.
    return family == AF_INET6 ? UdpSocket::none() : UdpSocket(family);
  };
  Result<UdpSocket> opened = open_server_socket(testing::free_udp_port(), no_ipv6);
  ASSERT_TRUE(testing::succeeded(opened));
  const UdpSocket socket = std::move(opened).value();
  EXPECT_EQ(AF_INET, socket.family());
  // One call for each family: both sockets are made up front, and a single reader asks for no
  // further ones.
  EXPECT_EQ(2, families_asked);
  EXPECT_TRUE(receives_from(socket, AF_INET));
}

TEST(ServerSocketTest, APortInUseIsReportedNotFallenBackFrom) {
  // Port 0 lets the system choose a port, which the holder then keeps bound for the rest of the
  // test while the server's socket asks for the same one.
  UdpSocket holder(AF_INET6);
  ASSERT_TRUE(testing::succeeded(holder.bind_any(0)));
  const Result<UdpSocket> opened = open_server_socket(holder.local_port());
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(EADDRINUSE, opened.status().number());
}

// Readers in one group, for every address and for one of each family:
// each test datagram reaches the reader its thread names (modulo the
// readers), an announcement reaches one of them, and both families reach
// the dual-stack group.
TEST(ServerSocketTest, EachThreadsDatagramsReachTheReaderItsThreadNames) {
  // `on` goes to both the making and the binding of the sockets; `readers` is also the modulus of
  // the expected reader.
  struct Case {
    const char* name;
    ListenOn on;
    int readers;
  };
  SocketAddress ipv4_loopback;
  SocketAddress ipv6_loopback;
  ASSERT_TRUE(resolve_address("127.0.0.1", ipv4_loopback));
  // Resolving ::1 is not enough, since a host may know the address and still refuse the socket;
  // the IPv6 case is added only where both work.
  const bool ipv6 = resolve_address("::1", ipv6_loopback, AF_INET6) && UdpSocket(AF_INET6).valid();
  std::vector<Case> cases = {{"every address", {}, 3},
                             {"IPv4 loopback", {AF_INET, ipv4_loopback}, 4}};
  if (ipv6) cases.push_back({"IPv6 loopback", {AF_INET6, ipv6_loopback}, 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = testing::free_udp_port();
    ServerSockets sockets = make_server_sockets(c.on, {}, c.readers);
    Result<std::vector<UdpSocket>> bound = bind_readers(sockets, port, c.on);
    ASSERT_TRUE(testing::succeeded(bound));
    const std::vector<UdpSocket> readers = std::move(bound).value();
    // Where the system offers no reuse group, only the first socket is made, and the test stops
    // here before it indexes a reader that does not exist.
    ASSERT_EQ(static_cast<std::size_t>(c.readers), readers.size());
    // The case for every address has the family AF_UNSPEC and so sends over IPv4, which also takes
    // IPv4 datagrams through the dual-stack group.
    const int family = c.on.family == AF_INET6 ? AF_INET6 : AF_INET;
    UdpSocket sender(family);
    const SocketAddress to = family == AF_INET6 ? SocketAddress(testing::loopback6(port))
                                                : SocketAddress(testing::loopback(port));
    // Goes round the readers twice and one step more: with 3 readers, threads 0 to 6 are expected
    // at readers 0, 1, 2, 0, 1, 2, 0. Each datagram is read before the next is sent, so a reader's
    // queue holds no older one that could be taken for it.
    for (int thread = 0; thread < 2 * c.readers + 1; ++thread) {
      ASSERT_TRUE(testing::succeeded(sender.send(testing::test_datagram(thread, 7), to)));
      const std::size_t expected = static_cast<std::size_t>(thread % c.readers);
      ASSERT_EQ(WaitResult::readable, readers[expected].wait_readable(5s)) << thread;
      Datagram datagram;
      // A failed read becomes -1, which cannot pass for a length.
      EXPECT_EQ(24, readers[expected].receive(datagram).value_or(-1));
      EXPECT_EQ(testing::test_datagram(thread, 7), datagram);
    }
    ASSERT_TRUE(testing::succeeded(sender.send(fill_announcement({5, 100}), to)));
    // An announcement names no thread, so which reader gets it is left open: any index from 0 up
    // will do.
    EXPECT_GE(wait_any_readable(readers, 5s), 0);
    if (c.on.family == AF_UNSPEC && readers.front().family() == AF_INET6) {
      UdpSocket sender6(AF_INET6);
      ASSERT_TRUE(
          testing::succeeded(sender6.send(testing::test_datagram(1, 0), testing::loopback6(port))));
      EXPECT_EQ(WaitResult::readable, readers[1].wait_readable(5s));
    }
  }
}

}  // namespace
}  // namespace lumo
