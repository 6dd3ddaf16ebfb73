#include "common/call_stamps.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

std::int64_t real_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Takes stamps until `wanted` have come (and, with `error`, a network
// error), for at most a second: the device notes its time just after the
// call returns, now and then.
std::vector<CallStamp> stamps_of(const UdpSocket& socket, std::size_t wanted,
                                 int* error = nullptr) {
  std::vector<CallStamp> all;
  std::vector<CallStamp> room(256);
  const auto done = [&] { return all.size() >= wanted && (error == nullptr || *error != 0); };
  for (int round = 0; round < 100 && !done(); ++round) {
    const TakenStamps taken = take_call_stamps(socket, room);
    if (error != nullptr && taken.network_error != 0) *error = taken.network_error;
    all.insert(all.end(), room.begin(), room.begin() + taken.count);
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return all;
}

// Each call's datagrams are noted twice under its key, as the host's queue
// and then the device took them, within the call's own time: for a single
// datagram, a train of eight (once, at its first datagram) and a batch of
// eight (each datagram under its own key), over both families.
TEST(CallStampsTest, EachCallIsNotedUnderItsKeyWhenQueuedAndWhenSent) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    UdpSocket receiver(family);
    ASSERT_TRUE(testing::succeeded(receiver.bind_any(0)));
    const SocketAddress to =
        family == AF_INET
            ? SocketAddress(ipv4_socket_address(htonl(INADDR_LOOPBACK), receiver.local_port()))
            : SocketAddress(ipv6_socket_address(in6addr_loopback, receiver.local_port()));
    UdpSocket sender(family);
    if (const Status status = note_call_stamps(sender, to); !status.ok()) {
      GTEST_SKIP() << "the system notes no keyed send times here: " << status.text();
    }
    const bool trains = sender.set_segment_size(DATAGRAM_SIZE).ok();
    const std::vector<Datagram> datagrams(8, fill_test_message(0));
    const std::uint8_t* bytes = datagrams[0].data();
    std::map<std::uint32_t, std::pair<std::int64_t, std::int64_t>> windows;
    const auto timed = [&](std::uint32_t first_key, int keys, auto&& call) {
      const std::int64_t before = real_now();
      call();
      const std::int64_t after = real_now();
      for (int i = 0; i < keys; ++i)
        windows[first_key + static_cast<std::uint32_t>(i)] = {before, after};
    };
    timed(7, 1, [&] {
      EXPECT_TRUE(testing::succeeded(send_keyed(sender, bytes, DATAGRAM_SIZE, to, 7)));
    });
    if (trains) {
      timed(1000, 1, [&] {
        EXPECT_TRUE(
            testing::succeeded(send_train_keyed(sender, bytes, DATAGRAM_SIZE, 8, to, 1000)));
      });
    }
    (void)sender.set_segment_size(0);
    timed(2000, 8, [&] {
      EXPECT_EQ(8, send_batch_keyed(sender, bytes, DATAGRAM_SIZE, 8, to, 2000).value_or(-1));
    });
    const std::vector<CallStamp> stamps = stamps_of(sender, 2 * windows.size());
    std::map<std::uint32_t, int> kinds;  // bit 0: scheduled, bit 1: sent
    for (const CallStamp& stamp : stamps) {
      SCOPED_TRACE(stamp.key);
      ASSERT_TRUE(windows.count(stamp.key)) << "a key no call gave";
      const auto [before, after] = windows[stamp.key];
      EXPECT_GE(stamp.nanoseconds, before);
      // The device may take the datagrams just after the call returned.
      EXPECT_LE(stamp.nanoseconds, after + 50'000'000);
      const int bit = stamp.kind == StampKind::scheduled ? 1 : 2;
      EXPECT_FALSE(kinds[stamp.key] & bit) << "noted twice";
      kinds[stamp.key] |= bit;
    }
    for (const auto& [key, window] : windows) EXPECT_EQ(3, kinds[key]) << "key " << key;
    std::vector<CallStamp> room(8);
    EXPECT_EQ(0, take_call_stamps(sender, room).count) << "all taken";
  }
}

// A room smaller than the stamps takes what it holds and leaves the rest
// for the next taking; an error the network sent back, taken from the same
// queue, is told, so that the caller's next send fails with it.
TEST(CallStampsTest, AFullRoomLeavesTheRestAndANetworkErrorIsTold) {
  UdpSocket receiver;
  ASSERT_TRUE(testing::succeeded(receiver.bind(0, htonl(INADDR_LOOPBACK))));
  const SocketAddress to = ipv4_socket_address(htonl(INADDR_LOOPBACK), receiver.local_port());
  UdpSocket sender;
  if (!note_call_stamps(sender, to).ok()) GTEST_SKIP() << "no keyed send times here";
  ASSERT_TRUE(testing::succeeded(sender.report_errors()));
  const Datagram datagram = fill_test_message(0);
  for (std::uint32_t key = 0; key < 3; ++key) {
    ASSERT_TRUE(testing::succeeded(send_keyed(sender, datagram.data(), DATAGRAM_SIZE, to, key)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<CallStamp> room(4);
  EXPECT_EQ(4, take_call_stamps(sender, room).count);
  EXPECT_EQ(2, take_call_stamps(sender, room).count);

  // Nothing listens on the closed port: the system sends back an ICMP port
  // unreachable, which lands in the queue after the send's own stamps.
  const std::uint16_t closed = receiver.local_port();
  receiver = UdpSocket();
  ASSERT_TRUE(
      testing::succeeded(send_keyed(sender, datagram.data(), DATAGRAM_SIZE,
                                    ipv4_socket_address(htonl(INADDR_LOOPBACK), closed), 9)));
  int error = 0;
  EXPECT_EQ(2u, stamps_of(sender, 2, &error).size());
  EXPECT_EQ(ECONNREFUSED, error);
}

}  // namespace
}  // namespace lumo
