// lumotx --wait at the real programs: the result of a lumorx --reply, and
// the two ways of having none.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "common/result_message.h"
#include "common/udp_socket.h"
#include "tests/lumotx_support.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::report;

TEST(ClientWaitTest, PrintsTheCountsLumorxReplies) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, "--reply", "--idle=2", std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  Process client({LUMOTX_PATH, "--wait", "127.0.0.1", std::to_string(port), "4", "250"});
  EXPECT_EQ(0, client.wait(60s)) << client.errors();
  ASSERT_TRUE(server.read_until("Received number of packets - ", 10s));
  ASSERT_TRUE(testing::read_received_count(server));
  const std::size_t counts = server.output().find("Expected number of packets");
  const std::size_t end = server.output().find('\n', server.output().find("Received number")) + 1;
  const std::string lines = server.output().substr(counts, end - counts);
  EXPECT_EQ(report("127.0.0.1", port, 4, 250) + lines + "Lost number of packets     - 0 (0.00%)\n",
            client.output());
  EXPECT_EQ("", client.errors());
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
}

// A stand-in for lumorx that answers each announcement first with a
// result of another burst (an earlier one's, or a forger's claiming that
// nothing arrived), then with the burst's own: lumotx takes only its own.
TEST(ClientWaitTest, OnlyTheResultOfItsOwnBurstIsTaken) {
  UdpSocket stand_in(AF_INET);
  ASSERT_TRUE(testing::succeeded(stand_in.bind(0, htonl(INADDR_LOOPBACK))));
  const std::string port = std::to_string(stand_in.local_port());
  for (const char* option : {"--wait=10", "--repeat=2"}) {
    SCOPED_TRACE(option);
    Process client({LUMOTX_PATH, option, "--gap=0", "127.0.0.1", port, "1", "3"});
    const int bursts = std::string(option) == "--repeat=2" ? 2 : 1;
    std::uint64_t previous = 0;
    for (int burst = 0; burst < bursts; ++burst) {
      // The announcement: as long as a result, with the burst's identity.
      std::uint8_t bytes[RESULT_SIZE + 1];
      sockaddr_storage from{};
      socklen_t from_size = sizeof from;
      long length = -1;
      for (int reads = 0; reads < 100 && length != RESULT_SIZE; ++reads) {
        ASSERT_EQ(WaitResult::readable, stand_in.wait_readable(10s));
        length = ::recvfrom(stand_in.fd(), bytes, sizeof bytes, 0,
                            reinterpret_cast<sockaddr*>(&from), &from_size);
      }
      ASSERT_EQ(RESULT_SIZE, length);
      const std::optional<std::uint64_t> identity = announcement_identity(bytes, length);
      ASSERT_TRUE(identity.has_value());
      EXPECT_NE(previous, *identity);
      const SocketAddress client_address = socket_address_of(from);
      // A server answers once the burst has come: a result before the
      // burst's last datagram left would be forged.
      for (int datagrams = 0; datagrams < 3;) {
        ASSERT_EQ(WaitResult::readable, stand_in.wait_readable(10s));
        std::uint8_t test[DATAGRAM_SIZE];
        if (stand_in.receive_bytes(test, sizeof test).value_or(0) == DATAGRAM_SIZE) ++datagrams;
      }
      ResultMessage other{1, 3, 0, 0, 0, 3, 0, 0, burst > 0 ? previous : *identity + 1, 0};
      ResultMessage own{1, 3, 3, 0, 0, 0, 0, 10, *identity, 0};
      for (const ResultMessage& result : {other, own}) {
        const ResultDatagram datagram = fill_result(result);
        ASSERT_TRUE(testing::succeeded(
            stand_in.send_bytes(datagram.data(), datagram.size(), client_address)));
      }
      previous = *identity;
    }
    EXPECT_EQ(0, client.wait(60s)) << client.errors();
    const std::string own_lines =
        "Expected number of packets - 3\nReceived number of packets - 3\n"
        "Lost number of packets     - 0 (0.00%)\n";
    EXPECT_NE(std::string::npos, client.output().find(own_lines)) << client.output();
    EXPECT_EQ(std::string::npos, client.output().find("Received number of packets - 0"));
    // What it sent beyond the announcements: the test datagrams.
    std::uint8_t drain[RESULT_SIZE];
    while (stand_in.receive_bytes(drain, sizeof drain).ok()) {
    }
  }
}

TEST(ClientWaitTest, WithoutAResultItSaysWhyAndEndsWithStatus3) {
  // Nothing listens: the network says so, from the server's own address;
  // the wait still runs its length, as a result may yet come and an error
  // may be forged, and the error is the reason given.
  const std::uint16_t nobody = testing::free_udp_port();
  Process alone({LUMOTX_PATH, "--wait=2", "127.0.0.1", std::to_string(nobody), "2", "10"});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(3, alone.wait(60s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(report("127.0.0.1", nobody, 2, 10), alone.output());
  EXPECT_EQ("lumotx: no result: nothing listens on UDP port " + std::to_string(nobody) +
                " of 127.0.0.1\n",
            alone.errors());

  // A lumorx that does not reply: the wait runs out.
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, "--idle=1", std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  Process client({LUMOTX_PATH, "--wait=1", "127.0.0.1", std::to_string(port), "2", "10"});
  EXPECT_EQ(3, client.wait(60s));
  EXPECT_EQ(report("127.0.0.1", port, 2, 10), client.output());
  EXPECT_EQ(
      "lumotx: no result within 1 s: lumorx must run with --reply, and with --idle on a lossy "
      "path\n",
      client.errors());
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
}

}  // namespace
}  // namespace lumo
