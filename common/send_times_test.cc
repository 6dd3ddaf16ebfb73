#include "common/send_times.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/status_checks.h"

namespace lumo {
namespace {

std::chrono::nanoseconds real_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
}

// The system's times, on loopback, read as a sender reads them: asked for
// before the first call and no longer after it, then read. The first
// datagram's, of a single send and of a train, lies within its call; the
// later call notes none.
TEST(SendTimesTest, TheFirstDatagramsTimeLiesWithinItsCall) {
  UdpSocket receiver;
  ASSERT_TRUE(testing::succeeded(receiver.bind(0, htonl(INADDR_LOOPBACK))));
  const SocketAddress to = ipv4_socket_address(htonl(INADDR_LOOPBACK), receiver.local_port());
  for (const bool train : {false, true}) {
    SCOPED_TRACE(train ? "a train" : "one datagram");
    UdpSocket sender;
    if (!note_send_times(sender, true).ok()) GTEST_SKIP() << "the system notes no send times here";
    const std::vector<Datagram> datagrams(8, fill_test_message(0));
    const std::chrono::nanoseconds before = real_now();
    if (train) {
      if (!sender.set_segment_size(DATAGRAM_SIZE).ok()) GTEST_SKIP() << "no trains here";
      ASSERT_TRUE(testing::succeeded(sender.send_train(datagrams.data(), 8, to)));
    } else {
      ASSERT_TRUE(testing::succeeded(sender.send(datagrams[0], to)));
    }
    const std::chrono::nanoseconds after = real_now();
    ASSERT_TRUE(testing::succeeded(note_send_times(sender, false)));
    ASSERT_TRUE(testing::succeeded(sender.send(datagrams[0], to)));
    const std::optional<std::chrono::nanoseconds> first = earliest_send_time(sender);
    ASSERT_TRUE(first) << "the time noted before is told after";
    EXPECT_GE(*first, before);
    EXPECT_LE(*first, after);
    // Taken: the queue is empty now, and the later call noted nothing.
    EXPECT_FALSE(earliest_send_time(sender));
  }
}

}  // namespace
}  // namespace lumo
