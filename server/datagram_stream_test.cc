/*
 * Sends real datagrams over loopback and checks what the stream hands out: trains cut into their
 * segments, plain datagrams around them and an empty one, in order. The fixture binds the server
 * socket before anything is sent, and take_all() then collects until the socket falls quiet. Those
 * tests hold whether or not the system coalesces; the last one reads through BatchReceiver
 * directly and is skipped where it does not.
 */
#include "server/datagram_stream.h"

#include <gtest/gtest.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;

using testing::test_datagram;

// A server socket that takes coalesced trains where the system has them,
// and a sender that can send trains of segments of any size.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::succeeded(server_.bind(0, htonl(INADDR_LOOPBACK))));
    (void)server_.enable_coalesced_reads();  // as lumorx does, where the system can
    // Only after bind(): port 0 lets the system choose, so the port to send to is not known
    // earlier.
    to_ = testing::loopback(server_.local_port());
  }

  // What the stream hands out once everything sent has arrived.
  std::vector<std::pair<long, Datagram>> take_all() {
    std::vector<std::pair<long, Datagram>> taken;
    // Ends after 200 ms without an arrival, once the inner loop has taken what was read. Anything
    // arriving later than that would be left out of the result.
    while (server_.wait_readable(200ms) == WaitResult::readable || stream_.pending()) {
      if (!stream_.read(server_, BatchReceiver::MAX_BATCH)) break;
      // Takes the batch to its end, because read() returns at once without reading while something
      // is pending.
      while (stream_.pending()) {
        Datagram datagram;
        const long length = stream_.take(datagram);
        taken.emplace_back(length, datagram);
      }
    }
    return taken;
  }

  UdpSocket server_;
  DatagramStream stream_;
  sockaddr_in to_{};
};

TEST_F(StreamTest, EverySegmentOfATrainIsADatagramJudgedByItsOwnLength) {
  // Thirty-byte segments, and a last one of ten bytes.
  std::vector<std::uint8_t> train;
  // Six bytes of padding bring each datagram to the thirty-byte segment size; the stream must cut
  // at 30 and not at DATAGRAM_SIZE, or every later datagram would start in the wrong place.
  for (int packet = 0; packet < 5; ++packet) {
    const Datagram datagram = test_datagram(2, packet);
    train.insert(train.end(), datagram.begin(), datagram.end());
    train.insert(train.end(), 6, 0xEE);
  }
  train.insert(train.end(), 10, 0x55);
  ASSERT_TRUE(testing::send_train(train, 30, to_));

  const auto taken = take_all();
  ASSERT_EQ(6u, taken.size());
  for (int packet = 0; packet < 5; ++packet) {
    SCOPED_TRACE(packet);
    // The segment had thirty bytes, but take() reports no more than DATAGRAM_SIZE.
    EXPECT_EQ(DATAGRAM_SIZE, taken[packet].first);
    EXPECT_EQ(test_datagram(2, packet), taken[packet].second);
  }
  EXPECT_EQ(10, taken[5].first);
  // Index 9 is the last byte received; from index 10 on, peek() has filled the datagram with
  // zeros.
  EXPECT_EQ(0x55, taken[5].second[9]);
  EXPECT_EQ(0, taken[5].second[10]);
}

TEST_F(StreamTest, PlainDatagramsAndTrainsInArrivalOrder) {
  UdpSocket sender;
  ASSERT_TRUE(testing::succeeded(sender.send(test_datagram(0, 0), to_)));
  std::vector<std::uint8_t> train;
  for (int packet = 1; packet < 4; ++packet) {
    const Datagram datagram = test_datagram(0, packet);
    train.insert(train.end(), datagram.begin(), datagram.end());
  }
  ASSERT_TRUE(testing::send_train(train, DATAGRAM_SIZE, to_));
  ASSERT_TRUE(testing::succeeded(sender.send(fill_announcement({1, 1}), to_)));
  std::uint8_t empty = 0;
  // A UDP datagram may carry no bytes, and sendto() then returns 0 for success.
  ASSERT_EQ(
      0, ::sendto(sender.fd(), &empty, 0, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_));

  const auto taken = take_all();
  // One plain datagram, three from the train, the announcement and the empty one.
  ASSERT_EQ(6u, taken.size());
  for (int packet = 0; packet < 4; ++packet) {
    EXPECT_EQ(test_datagram(0, packet), taken[packet].second) << packet;
  }
  EXPECT_EQ(fill_announcement({1, 1}), taken[4].second);
  EXPECT_EQ(0, taken[5].first) << "an empty datagram is one datagram too";
}

TEST_F(StreamTest, ATrainIsOneReadWhereTheSystemCoalesces) {
  if (!server_.coalescing()) GTEST_SKIP() << "this system does not coalesce reads";
  std::vector<std::uint8_t> train;
  for (int packet = 0; packet < 64; ++packet) {
    const Datagram datagram = test_datagram(0, packet);
    train.insert(train.end(), datagram.begin(), datagram.end());
  }
  ASSERT_TRUE(testing::send_train(train, DATAGRAM_SIZE, to_));
  ASSERT_EQ(WaitResult::readable, server_.wait_readable(5s));
  BatchReceiver receiver;
  // One read must hold all 64 datagrams; a failed read becomes -1, which cannot pass for the
  // expected 1.
  ASSERT_EQ(1, receiver.receive(server_, BatchReceiver::MAX_BATCH).value_or(-1));
  EXPECT_EQ(64 * DATAGRAM_SIZE, receiver.length(0));
  EXPECT_EQ(DATAGRAM_SIZE, receiver.segment_size(0));
}

}  // namespace
}  // namespace lumo
