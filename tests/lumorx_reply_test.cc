// lumorx --reply at the real program: one result per counted measurement,
// to where its announcement came from, and none for a stopped one.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "common/result_message.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;

// A result that `socket` receives within `limit`, or nothing.
std::optional<ResultMessage> result_at(const UdpSocket& socket, std::chrono::milliseconds limit) {
  if (socket.wait_readable(limit) != WaitResult::readable) return std::nullopt;
  std::uint8_t bytes[RESULT_SIZE + 1];
  const long length = ::recv(socket.fd(), bytes, sizeof bytes, 0);
  ResultDatagram datagram{};
  std::memcpy(datagram.data(), bytes, std::min<std::size_t>(sizeof datagram, sizeof bytes));
  return check_result(length, datagram);
}

TEST(LumorxReplyTest, OneResultPerCountedMeasurementToItsAnnouncer) {
  const std::uint16_t port = testing::free_udp_port();
  const testing::TemporaryDirectory directory;
  const std::string results = directory.path() + "/results.jsonl";
  Process server(
      {LUMORX_PATH, "--reply", "--idle=1", "--results=" + results, std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  const sockaddr_in to = testing::loopback(port);
  UdpSocket first;
  UdpSocket second;
  UdpSocket burst;
  ASSERT_TRUE(testing::succeeded(first.bind(0, htonl(INADDR_LOOPBACK))));
  ASSERT_TRUE(testing::succeeded(second.bind(0, htonl(INADDR_LOOPBACK))));

  // 2 x 5 of which 4 arrive, one twice, and one stray datagram.
  const auto announce = [&](const UdpSocket& from, const InitialMessage& counts,
                            std::uint64_t burst) {
    const IdentifiedAnnouncement bytes = fill_identified_announcement(counts, burst);
    return from.send_bytes(bytes.data(), bytes.size(), to);
  };
  ASSERT_TRUE(testing::succeeded(announce(first, {2, 5}, 1)));
  for (const auto& [thread, packet] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 1}}) {
    ASSERT_TRUE(testing::succeeded(burst.send(testing::test_datagram(thread, packet), to)));
  }
  ASSERT_TRUE(testing::succeeded(burst.send(fill_announcement({1, 1}), to)));
  ASSERT_EQ(4, testing::read_received_count(server, 0, 60s)) << server.output();
  const std::optional<ResultMessage> result = result_at(first, 10s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(2, result->threads);
  EXPECT_EQ(5, result->packets);
  EXPECT_EQ(4, result->received);
  EXPECT_EQ(1, result->copies);
  EXPECT_EQ(1, result->rejected);
  EXPECT_GE(result->timeouts, 1);
  EXPECT_GE(result->host_drops, 0);
  EXPECT_EQ(1u, result->burst);
  EXPECT_EQ(std::nullopt, result_at(first, 500ms)) << "one result per measurement";

  // The next one comes from another socket: its result goes there.
  const std::size_t from = server.output().size();
  ASSERT_TRUE(testing::succeeded(announce(second, {1, 3}, 2)));
  for (int packet = 0; packet < 3; ++packet) {
    ASSERT_TRUE(testing::succeeded(burst.send(testing::test_datagram(0, packet), to)));
  }
  ASSERT_EQ(3, testing::read_received_count(server, from, 60s)) << server.output();
  const std::optional<ResultMessage> again = result_at(second, 10s);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(3, again->received);
  EXPECT_EQ(2u, again->burst);
  EXPECT_EQ(std::nullopt, result_at(first, 200ms));

  // An announcement shorter than the result is measured, and gets none: a
  // forged source never receives more than was sent in its name.
  const std::size_t short_from = server.output().size();
  ASSERT_TRUE(testing::succeeded(second.send(fill_announcement({1, 2}), to)));
  for (int packet = 0; packet < 2; ++packet) {
    ASSERT_TRUE(testing::succeeded(burst.send(testing::test_datagram(0, packet), to)));
  }
  ASSERT_EQ(2, testing::read_received_count(server, short_from, 60s)) << server.output();
  EXPECT_EQ(std::nullopt, result_at(second, 500ms));
  const std::string lines = testing::read_lines(results, 3, 10s);
  EXPECT_NE(std::string::npos, lines.find("\"replies_withheld\":0")) << lines;
  EXPECT_NE(std::string::npos, lines.rfind("\"replies_withheld\":1")) << lines;

  // A phase stopped in the middle prints no counts and sends no result.
  ASSERT_TRUE(testing::succeeded(announce(first, {1, 100}, 3)));
  // Read: lumorx is in the phase, waiting a second for each datagram.
  ASSERT_TRUE(testing::wait_until_drained(port));
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  EXPECT_EQ(std::nullopt, result_at(first, 500ms));
}

}  // namespace
}  // namespace lumo
