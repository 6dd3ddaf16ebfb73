/*
 * Checks the printed counts and loss, and which datagrams end the wait for a result. The waiting
 * test uses real UDP sockets on loopback: each case sends its results first, then waits on the
 * connected client and compares both the result taken and the number passed over.
 */
#include "client/result_wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/status_checks.h"

namespace lumo {
namespace {

TEST(ResultWaitTest, TheCountsAndTheLossAsTheUserReadsThem) {
  struct Case {
    ResultMessage result;
    const char* lines;
  };
  // No loss, a loss whose percentage is rounded (1.2346 to 1.23), and a total loss.
  const Case cases[] = {
      {{10, 1000, 10000, 0, 0, 0, 0, 5000},
       "Expected number of packets - 10000\nReceived number of packets - 10000\n"
       "Lost number of packets     - 0 (0.00%)\n"},
      {{100, 10000, 987654, 2, 0, 3, -1, 0},
       "Expected number of packets - 1000000\nReceived number of packets - 987654\n"
       "Lost number of packets     - 12346 (1.23%)\n"},
      {{1, 1, 0, 0, 0, 1, 0, 0},
       "Expected number of packets - 1\nReceived number of packets - 0\n"
       "Lost number of packets     - 1 (100.00%)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(c.lines, result_lines(c.result));
  }
}

// Results sent to a connected socket on loopback, as lumorx would send them:
// only the one of this burst is taken.
TEST(ResultWaitTest, OnlyTheResultOfThisBurstIsTaken) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t THIS_BURST = 0x1122334455667788ULL;
  const ResultMessage ours{2, 5, 10, 0, 0, 0, 0, 100, THIS_BURST, 0};
  // Differs in its received count too, so taking it by mistake would also fail the comparison with
  // ours.
  ResultMessage earlier = ours;
  earlier.burst = THIS_BURST - 1;
  earlier.received = 0;
  // Keeps this burst's identity, so only the check of the counts can turn it away.
  ResultMessage other_counts = ours;
  other_counts.threads = 3;
  struct Case {
    const char* what;
    std::vector<ResultMessage> sent;
    bool taken;
    int others;
  };
  const Case cases[] = {
      {"this burst's result", {ours}, true, 0},
      {"an earlier burst's result, then this one's", {earlier, ours}, true, 1},
      {"a result of other counts, then this one's", {other_counts, ours}, true, 1},
      {"only an earlier burst's result", {earlier}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdpSocket server(AF_INET);
    // Port 0 lets the system pick a free one, read back below for the client to connect to.
    ASSERT_TRUE(testing::succeeded(server.bind(0, htonl(INADDR_LOOPBACK))));
    const SocketAddress server_address(
        ipv4_socket_address(htonl(INADDR_LOOPBACK), server.local_port()));
    UdpSocket client(AF_INET);
    // Connecting also gives the client its local port, which the server needs as its destination.
    ASSERT_TRUE(testing::succeeded(client.connect(server_address)));
    const SocketAddress client_address(
        ipv4_socket_address(htonl(INADDR_LOOPBACK), client.local_port()));
    for (const ResultMessage& result : c.sent) {
      const ResultDatagram datagram = fill_result(result);
      ASSERT_TRUE(
          testing::succeeded(server.send_bytes(datagram.data(), datagram.size(), client_address)));
    }
    // The results already sent wait in the socket's buffer; only the case without a match uses up
    // the 300 ms.
    const ResultWait wait = wait_for_result(client, {2, 5}, THIS_BURST, 300ms);
    EXPECT_EQ(c.taken, wait.result.has_value());
    if (wait.result) {
      EXPECT_EQ(ours, *wait.result);
    }
    EXPECT_EQ(c.others, wait.others);
  }
  // Two random 64-bit values are equal by chance once in 2^64 runs.
  EXPECT_NE(new_burst_identity(), new_burst_identity());
}

}  // namespace
}  // namespace lumo
