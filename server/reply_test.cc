/*
 * Checks replies at two levels. The first test feeds a table of drop counts and spreads to
 * result_of and compares whole messages; the second sends real datagrams over loopback and reads
 * them back from the announcer's socket. The second test changes one measurement step by step, so
 * its order matters: no burst, then a burst, then a burst with the delay asked for.
 */
#include "server/reply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "common/delay_result.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;

// One row of the table: the two inputs that result_of has to narrow, and the fields they should
// end up in.
struct Case {
  const char* what;
  std::optional<std::uint32_t> host_drops;
  std::chrono::steady_clock::duration arrival;
  std::int32_t expected_drops;
  std::int32_t expected_spread;
};

TEST(ReplyTest, CarriesTheCountsAsTheServerPrintedThem) {
  // Packets 0 to 3 of 5 arrive on both threads, which makes the 8 received of 10 expected; that 10
  // is the cap on drops in the rows below.
  const Arrived arrived = [](std::int32_t, std::int32_t p) { return p < 4; };
  PhaseResult result;
  result.received = 8;
  result.copies = 3;
  result.rejected = 2;
  result.timeouts = 1;
  const Case cases[] = {
      {"drops known", 5u, 1234567ns, 5, 1234},
      {"drops unknown", std::nullopt, 0ns, -1, 0},
      {"a spread beyond the field", 0u, std::chrono::hours{1}, 0, 2147483647},
      // Beyond the burst's 10 datagrams, drops tell nothing more of it.
      {"more drops than the field holds", 4000000000u, 1us, 10, 1},
      {"more drops than the burst had", 11u, 1us, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    result.arrival = c.arrival;
    const ResultMessage message =
        result_of(Measured{{2, 5}, result, c.host_drops, PairRecord({2, 5}, arrived)});
    // The two fields left out here, the burst and the drops below the socket, keep their defaults,
    // which have to equal the 0 and -1 that result_of gives for absent values.
    EXPECT_EQ((ResultMessage{2, 5, 8, 3, 2, 1, c.expected_drops, c.expected_spread}), message);
  }
}

TEST(ReplyTest, GoesToTheAnnouncerAndNowhereWithoutOne) {
  const Arrived arrived = [](std::int32_t, std::int32_t) { return true; };
  PhaseResult result;
  result.received = 1;
  UdpSocket server;
  UdpSocket announcer;
  ASSERT_TRUE(testing::succeeded(announcer.bind(0, htonl(INADDR_LOOPBACK))));
  Measured measured{
      {1, 1}, result, 0u, PairRecord({1, 1}, arrived), testing::loopback(announcer.local_port())};
  // An announcement shorter than the result asked for none.
  EXPECT_FALSE(send_reply(server, measured));
  // The return value alone would not show that nothing went out, so the announcer's socket is
  // watched for a moment too.
  EXPECT_EQ(WaitResult::timeout, announcer.wait_readable(100ms));
  // Having a burst is what reply_allowed looks at, so the same measurement now gets its reply.
  measured.burst = 77;
  ASSERT_TRUE(send_reply(server, measured));
  ASSERT_EQ(WaitResult::readable, announcer.wait_readable(5s));
  ResultDatagram datagram{};
  const long length = ::recv(announcer.fd(), datagram.data(), datagram.size() + 0, 0);
  EXPECT_EQ((ResultMessage{1, 1, 1, 0, 0, 0, 0, 0, 77, -1}), check_result(length, datagram));
  // An announcement that asked for the delay gets it in its result, as
  // long as the announcement was, or that there is none.
  measured.delay_asked = true;
  DelayFigures one;
  one.all = DelaySummary{0.001, 0.002, 0.003, 0.004, 1};
  one.joined = 1;
  one.table_datagrams = 1;
  one.table_received = 1;
  for (const std::optional<DelayFigures>& delay : {std::optional<DelayFigures>{}, {one}}) {
    measured.queueing_delay = delay;
    ASSERT_TRUE(send_reply(server, measured));
    ASSERT_EQ(WaitResult::readable, announcer.wait_readable(5s));
    // One byte more than a result takes: recv cuts a datagram to the buffer, so one that is too
    // long would otherwise pass for the right length.
    std::uint8_t bytes[DELAY_RESULT_SIZE + 1];
    const long with_delay = ::recv(announcer.fd(), bytes, sizeof bytes, 0);
    const std::optional<DelayResult> read = check_delay_result(with_delay, bytes, {});
    ASSERT_TRUE(read);
    EXPECT_EQ(delay, read->delay);
  }
  Measured nowhere{{1, 1}, result, 0u, PairRecord({1, 1}, arrived)};
  // With the burst set, only the missing announcer address is left as a ground for refusing.
  nowhere.burst = 77;
  EXPECT_FALSE(send_reply(server, nowhere));
}

}  // namespace
}  // namespace lumo
