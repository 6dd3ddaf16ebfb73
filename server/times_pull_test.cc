#include "server/times_pull.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "common/result_message.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t BURST = 0xfeed'beef'0000'0001;
const InitialMessage ANNOUNCED{2, 150};
// The announcement and every test datagram of the burst.
constexpr std::int64_t PLENTY = TIMES_SIZE + 300 * DATAGRAM_SIZE;

// Thread 0's 150 single calls and thread 1's three trains: four datagrams
// of the table (70, 70, 10 and 3 entries).
std::vector<SendStamp> sent() {
  std::vector<SendStamp> stamps;
  for (std::int32_t p = 0; p < 150; ++p) stamps.push_back({0, p, 1, 1'000'000 + 1000 * p, 5});
  for (std::int32_t p = 0; p < 150; p += 64) {
    stamps.push_back({1, p, std::min(64, 150 - p), 2'000'000 + p, 7});
  }
  return stamps;
}

// A stand-in for lumotx: answers each question for its burst from its
// table on a socket of its own, unless `answers` says not to (the question's
// index and how often it was asked), until stopped.
class Announcer {
 public:
  Announcer(std::function<bool(std::int32_t, int)> answers)
      : table_(times_table(BURST, sent(), SendClock::kernel, {})), answers_(std::move(answers)) {
    EXPECT_TRUE(socket_.bind(0, htonl(INADDR_LOOPBACK)).ok());
    thread_ = std::thread([this] { serve(); });
  }
  ~Announcer() {
    done_ = true;
    thread_.join();
  }
  SocketAddress address() const { return testing::loopback(socket_.local_port()); }
  const UdpSocket& socket() const { return socket_; }

 private:
  void serve() {
    std::vector<int> asked(table_.size(), 0);
    while (!done_) {
      if (socket_.wait_readable(10ms) != WaitResult::readable) continue;
      std::uint8_t bytes[TIMES_SIZE + 1];
      sockaddr_storage from{};
      socklen_t size = sizeof from;
      const long got = ::recvfrom(socket_.fd(), bytes, sizeof bytes, 0,
                                  reinterpret_cast<sockaddr*>(&from), &size);
      const std::optional<TimesRequest> asked_for = check_times_request(got, bytes, BURST, {});
      if (!asked_for || static_cast<std::size_t>(asked_for->first) >= table_.size()) continue;
      const int tries = ++asked[static_cast<std::size_t>(asked_for->first)];
      if (!answers_(asked_for->first, tries)) continue;
      const TimesDatagram& answer = table_[static_cast<std::size_t>(asked_for->first)];
      (void)socket_.send_bytes(answer.data(), answer.size(), socket_address_of(from));
    }
  }

  UdpSocket socket_;
  std::vector<TimesDatagram> table_;
  std::function<bool(std::int32_t, int)> answers_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct Server {
  Server() { EXPECT_TRUE(socket.bind(0, htonl(INADDR_LOOPBACK)).ok()); }
  UdpSocket socket;
  DatagramStream stream;
  StopFlag stop;
};

std::set<std::pair<std::int32_t, std::int32_t>> firsts(const std::vector<SendStamp>& stamps) {
  std::set<std::pair<std::int32_t, std::int32_t>> keys;
  for (const SendStamp& stamp : stamps) keys.insert({stamp.thread, stamp.first_packet});
  return keys;
}

// Every datagram of the table comes, though the first answer for the
// second is lost on the way; one never answered is told as missing, and
// only its times are.
TEST(TimesPullTest, WhatCameIsKeptAndWhatDidNotIsTold) {
  Announcer announcer([](std::int32_t index, int tries) {
    if (index == 1 && tries == 1) return false;
    return index != 3;
  });
  Server server;
  const auto started = std::chrono::steady_clock::now();
  const PulledTimes pulled =
      pull_send_times(server.socket, server.stream,
                      {announcer.address(), {}, BURST, ANNOUNCED, {}, PLENTY}, server.stop);
  EXPECT_LT(std::chrono::steady_clock::now() - started, TIMES_LIMIT);
  EXPECT_EQ(4, pulled.total);
  EXPECT_EQ(3, pulled.received);
  EXPECT_EQ(SendClock::kernel, pulled.clock);
  std::vector<SendStamp> expected = sent();
  expected.erase(expected.begin() + 150, expected.end());  // thread 1's: the last datagram
  EXPECT_EQ(firsts(expected), firsts(pulled.stamps));
  EXPECT_EQ(expected.size(), pulled.stamps.size());
}

// No answer at all: each question asked its tries, then nothing; and an
// announcement that arrives ends the questions and stays for the loop.
TEST(TimesPullTest, NoAnswerEndsInTimeAndAnAnnouncementIsLeftForTheLoop) {
  {
    Announcer silent([](std::int32_t, int) { return false; });
    Server server;
    const auto started = std::chrono::steady_clock::now();
    const PulledTimes pulled =
        pull_send_times(server.socket, server.stream,
                        {silent.address(), {}, BURST, ANNOUNCED, {}, PLENTY}, server.stop);
    EXPECT_EQ(0, pulled.total);
    EXPECT_TRUE(pulled.stamps.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, TIMES_FIRST_WAIT * (TIMES_TRIES + 1));
  }
  Announcer silent([](std::int32_t, int) { return false; });
  Server server;
  const Datagram announcement = fill_announcement({1, 5});
  UdpSocket other;
  ASSERT_TRUE(other
                  .send_bytes(announcement.data(), announcement.size(),
                              testing::loopback(server.socket.local_port()))
                  .ok());
  const auto started = std::chrono::steady_clock::now();
  (void)pull_send_times(server.socket, server.stream,
                        {silent.address(), {}, BURST, ANNOUNCED, {}, PLENTY}, server.stop);
  EXPECT_LT(std::chrono::steady_clock::now() - started, TIMES_FIRST_WAIT);
  Datagram next{};
  ASSERT_TRUE(server.stream.pending());
  EXPECT_TRUE(check_announcement(server.stream.peek(next), next));
}

// The questions hold no more bytes than came from the announcer's host:
// one question for an announcement alone, unanswered, is all; each answer
// allows one more, so a table still comes whole, a datagram at a time.
TEST(TimesPullTest, NoMoreIsAskedThanCameFromTheAnnouncer) {
  std::atomic<int> questions{0};
  {
    Announcer silent([&](std::int32_t, int) {
      ++questions;
      return false;
    });
    Server server;
    const PulledTimes pulled =
        pull_send_times(server.socket, server.stream,
                        {silent.address(), {}, BURST, ANNOUNCED, {}, TIMES_SIZE}, server.stop);
    EXPECT_EQ(0, pulled.total);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(1, questions.load());
  Announcer answering([](std::int32_t, int) { return true; });
  Server server;
  const PulledTimes pulled =
      pull_send_times(server.socket, server.stream,
                      {answering.address(), {}, BURST, ANNOUNCED, {}, TIMES_SIZE}, server.stop);
  EXPECT_EQ(4, pulled.total);
  EXPECT_EQ(4, pulled.received);
  // Nothing came from it at all: nothing is asked.
  const PulledTimes none =
      pull_send_times(server.socket, server.stream,
                      {answering.address(), {}, BURST, ANNOUNCED, {}, 0}, server.stop);
  EXPECT_EQ(0, none.total);
}

}  // namespace
}  // namespace lumo
