// What the tests of the measuring loop share: a server socket on loopback
// and a sender that fills its queue.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "server/reading_phase.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo::testing {

using namespace std::chrono_literals;

// The numbers of a measurement's `count` datagrams but those in `missing`,
// in a shuffled order (the same every time).
inline std::vector<int> measurement_order(int count, const std::vector<int>& missing = {}) {
  std::vector<int> order;
  for (int i = 0; i < count; ++i) {
    if (std::find(missing.begin(), missing.end(), i) == missing.end()) order.push_back(i);
  }
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  return order;
}

// A server socket on loopback and a sender that fills its queue.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::succeeded(server_.bind(0, htonl(INADDR_LOOPBACK))));
    (void)server_.enable_coalesced_reads();  // as lumorx does, where the system can
    ASSERT_GT(server_.request_receive_buffer(8 << 20).value_or(0), 0);
    to_ = testing::loopback(server_.local_port());
  }

  void send(const Datagram& datagram) {
    ASSERT_TRUE(testing::succeeded(sender_.send(datagram, to_)));
  }

  // One train of datagrams of DATAGRAM_SIZE bytes, sent in one call, from
  // a socket of its own or from `sender`.
  void send_train(const std::vector<Datagram>& datagrams, const UdpSocket* sender = nullptr) {
    std::vector<std::uint8_t> bytes;
    for (const Datagram& datagram : datagrams)
      bytes.insert(bytes.end(), datagram.begin(), datagram.end());
    ASSERT_TRUE(sender != nullptr ? testing::send_train(*sender, bytes, DATAGRAM_SIZE, to_)
                                  : testing::send_train(bytes, DATAGRAM_SIZE, to_));
  }

  void send_bytes(const void* bytes, std::size_t size) {
    ASSERT_EQ(static_cast<ssize_t>(size),
              ::sendto(sender_.fd(), bytes, size, 0, reinterpret_cast<const sockaddr*>(&to_),
                       sizeof to_));
  }

  // Every datagram of a measurement but those numbered in `missing`, in a
  // shuffled order.
  void send_measurement(std::int32_t threads, std::int32_t packets,
                        const std::vector<int>& missing = {}) {
    for (int i : measurement_order(threads * packets, missing)) {
      send(test_datagram(i / packets, i % packets));
    }
  }

  // How many datagrams are still queued, and the first of them.
  int drain(Datagram* first = nullptr) {
    int count = 0;
    Datagram datagram;
    while (::recv(server_.fd(), datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0) {
      if (count++ == 0 && first != nullptr) *first = datagram;
    }
    return count;
  }

  PhaseResult run_phase(const InitialMessage& announced) {
    return phase_.run(server_, stream_, announced, settings_, stop_);
  }

  UdpSocket server_;
  UdpSocket sender_;
  sockaddr_in to_{};
  LoopSettings settings_{.times = {.wait_timeout = 200ms, .read_timeout = 50ms}};
  ReadingPhase phase_;
  DatagramStream stream_;
  StopFlag stop_;
};

}  // namespace lumo::testing
