// lumotx --queueing-delay at a stand-in for lumorx: the announcement asks
// for the send times, and lumotx answers each question for them with one
// datagram of its table, until the result comes.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/call_stamps.h"
#include "common/delay_result.h"
#include "common/result_message.h"
#include "common/times_message.h"
#include "common/udp_socket.h"
#include "tests/lumotx_support.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;

std::int64_t real_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads datagrams until one of `length` bytes comes: its bytes and source.
std::vector<std::uint8_t> read_one(const UdpSocket& socket, long length, SocketAddress* from) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length) + 1);
  for (int reads = 0; reads < 10000; ++reads) {
    if (socket.wait_readable(10s) != WaitResult::readable) break;
    sockaddr_storage source{};
    socklen_t size = sizeof source;
    const long got = ::recvfrom(socket.fd(), bytes.data(), bytes.size(), 0,
                                reinterpret_cast<sockaddr*>(&source), &size);
    if (got == length) {
      if (from != nullptr) *from = socket_address_of(source);
      bytes.resize(static_cast<std::size_t>(length));
      return bytes;
    }
  }
  return {};
}

TEST(ClientDelayTest, EverySendTimeIsHandedToTheServerThatAsks) {
  {
    UdpSocket probe;
    if (!note_call_stamps(probe, testing::loopback(9)).ok()) {
      GTEST_SKIP() << "this system does not note each datagram's send time";
    }
  }
  UdpSocket stand_in(AF_INET);
  ASSERT_TRUE(testing::succeeded(stand_in.bind(0, htonl(INADDR_LOOPBACK))));
  // Single datagrams, each a call of its own: each thread's 100 times fill
  // two datagrams of the table. Few enough for any user's queue.
  constexpr int THREADS = 2;
  constexpr int PACKETS = 100;
  const std::int64_t before = real_now();
  Process client({LUMOTX_PATH, "--queueing-delay", "--train=1", "127.0.0.1",
                  std::to_string(stand_in.local_port()), std::to_string(THREADS),
                  std::to_string(PACKETS)});
  SocketAddress client_address;
  // The announcement asks for the times, as long as a question for them.
  const std::vector<std::uint8_t> announcement = read_one(stand_in, TIMES_SIZE, &client_address);
  ASSERT_EQ(static_cast<std::size_t>(TIMES_SIZE), announcement.size()) << client.errors();
  EXPECT_EQ(ASKS_SEND_TIMES, announcement_asks(announcement.data(), TIMES_SIZE));
  const std::uint64_t identity = *announcement_identity(announcement.data(), TIMES_SIZE);
  for (int datagram = 0; datagram < THREADS * PACKETS; ++datagram) {
    ASSERT_FALSE(read_one(stand_in, DATAGRAM_SIZE, nullptr).empty()) << "datagram " << datagram;
  }
  const std::int64_t after = real_now();

  // A question for another burst gets no answer; then the table, one
  // question a datagram, as long as it says it is.
  const auto ask = [&](std::uint64_t burst, std::int32_t first) {
    const TimesDatagram question = fill_times_request({burst, first, 1}, {});
    EXPECT_TRUE(stand_in.send_bytes(question.data(), question.size(), client_address).ok());
  };
  ask(identity + 1, 0);
  std::map<std::pair<std::int32_t, std::int32_t>, int> times;
  std::int32_t total = 1;
  for (std::int32_t index = 0; index < total; ++index) {
    ask(identity, index);
    const std::vector<std::uint8_t> answer = read_one(stand_in, TIMES_SIZE, nullptr);
    ASSERT_FALSE(answer.empty()) << "no answer for datagram " << index;
    const std::optional<TimesMessage> message = check_times_message(
        TIMES_SIZE, answer.data(), identity, THREADS, PACKETS, THREADS * PACKETS, {});
    ASSERT_TRUE(message);
    EXPECT_EQ(index, message->index) << "the answer to the other burst's question came";
    total = message->total;
    EXPECT_EQ(SendClock::kernel, message->clock);
    for (const SendStamp& stamp : message->stamps) {
      EXPECT_GE(stamp.nanoseconds, before);
      EXPECT_LE(stamp.nanoseconds, after);
      EXPECT_GE(stamp.host_queued, 0);
      for (std::int32_t p = stamp.first_packet; p < stamp.first_packet + stamp.count; ++p) {
        ++times[{stamp.thread, p}];
      }
    }
  }
  EXPECT_EQ(4, total);
  EXPECT_EQ(static_cast<std::size_t>(THREADS * PACKETS), times.size());
  for (const auto& [datagram, count] : times) EXPECT_EQ(1, count);

  // The result with the delay, which lumotx prints after the counts.
  DelayFigures delay;
  delay.all = DelaySummary{0.001, 0.002, 0.0025, 0.003, THREADS * PACKETS};
  delay.host = DelaySummary{0.000001, 0.000001, 0.000002, 0.000002, THREADS * PACKETS};
  delay.joined = THREADS * PACKETS;
  delay.table_datagrams = total;
  delay.table_received = total;
  const std::vector<std::uint8_t> result = fill_delay_result(
      {{THREADS, PACKETS, THREADS * PACKETS, 0, 0, 0, 0, 10, identity, 0}, delay}, {});
  ASSERT_TRUE(stand_in.send_bytes(result.data(), result.size(), client_address).ok());
  EXPECT_EQ(0, client.wait(30s)) << client.errors();
  EXPECT_NE(std::string::npos, client.output().find("Lost number of packets     - 0 (0.00%)"));
  EXPECT_NE(std::string::npos,
            client.errors().find("Queueing delay during the burst: median 1.000 ms, 90% 2.000 ms, "
                                 "99% 2.500 ms, at most 3.000 ms (relative one-way, kernel "
                                 "times); of it in the sender's own queue: median 0.001 ms, at "
                                 "most 0.002 ms\n"))
      << client.errors();
}

}  // namespace
}  // namespace lumo
