#include "common/send_times.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/status_checks.h"

namespace lumo {
namespace {

std::chrono::nanoseconds real_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
}

// The system's times, on loopback, read as a sender reads them: asked for
// before the first call, no longer after it, again before the last call,
// and read at the end. The earliest lies within the first call, the latest
// within the last, of single sends and of trains.
TEST(SendTimesTest, TheFirstAndTheLastCallsTimesAreTold) {
  UdpSocket receiver;
  ASSERT_TRUE(testing::succeeded(receiver.bind(0, htonl(INADDR_LOOPBACK))));
  const SocketAddress to = ipv4_socket_address(htonl(INADDR_LOOPBACK), receiver.local_port());
  for (const bool train : {false, true}) {
    SCOPED_TRACE(train ? "trains" : "single datagrams");
    UdpSocket sender;
    if (!note_send_times(sender, true).ok()) GTEST_SKIP() << "the system notes no send times here";
    if (train && !sender.set_segment_size(DATAGRAM_SIZE).ok()) GTEST_SKIP() << "no trains here";
    const std::vector<Datagram> datagrams(8, fill_test_message(0));
    // One call, and the real-time clock just before and after it.
    const auto call = [&] {
      const std::chrono::nanoseconds before = real_now();
      if (train) {
        EXPECT_TRUE(testing::succeeded(sender.send_train(datagrams.data(), 8, to)));
      } else {
        EXPECT_TRUE(testing::succeeded(sender.send(datagrams[0], to)));
      }
      return std::pair{before, real_now()};
    };
    const auto [first_before, first_after] = call();
    ASSERT_TRUE(testing::succeeded(note_send_times(sender, false)));
    (void)call();
    ASSERT_TRUE(testing::succeeded(note_send_times(sender, true)));
    const auto [last_before, last_after] = call();
    ASSERT_TRUE(testing::succeeded(note_send_times(sender, false)));
    const std::optional<NotedSendTimes> noted = noted_send_times(sender);
    ASSERT_TRUE(noted) << "the times noted before are told after";
    EXPECT_GE(noted->earliest, first_before);
    EXPECT_LE(noted->earliest, first_after);
    EXPECT_GE(noted->latest, last_before);
    EXPECT_LE(noted->latest, last_after);
    EXPECT_FALSE(noted_send_times(sender)) << "taken: the queue is empty now";
  }
}

}  // namespace
}  // namespace lumo
