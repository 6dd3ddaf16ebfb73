#include "client/call_notes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "client/sender.h"
#include "common/call_stamps.h"
#include "tests/support.h"

namespace lumo {
namespace {

// A real sender on loopback that notes every call, on each path, with
// datagrams of either size, by the system's clock and by its own (as on a
// system that notes none): every packet has exactly one send time, within
// the sender's own span, with its wait in this host's queue where the
// system noted it, and every datagram still arrives as it was sent.
TEST(CallNotesTest, EveryDatagramOfARealSenderHasOneSendTime) {
  bool system_notes = false;
  {
    UdpSocket probe;
    system_notes = CallNotes(probe, testing::loopback(9), 1).ready();
  }
  for (const bool user_clock : {false, true}) {
    if (!user_clock && !system_notes) continue;  // the system notes no keyed send times here
    for (const std::int32_t size : {DATAGRAM_SIZE, 1472}) {
      for (const SendPath path : {SendPath::trains, SendPath::batches, SendPath::single}) {
        SCOPED_TRACE(std::string(user_clock ? "the program's clock, " : "the system's clock, ") +
                     std::to_string(size) + " bytes, path " +
                     std::to_string(static_cast<int>(path)));
        testing::TestReceiver receiver;
        constexpr std::int32_t packets = 150;
        BurstPlan measurement{{4, packets}, testing::loopback(receiver.port()), size};
        measurement.note_every_send = true;
        measurement.user_clock = user_clock;
        const auto before = std::chrono::system_clock::now().time_since_epoch();
        const SenderReport report = sender_thread(3, measurement, path);
        const auto after = std::chrono::system_clock::now().time_since_epoch();
        EXPECT_EQ(0, report.unsent);
        EXPECT_EQ(user_clock ? SendClock::user : SendClock::kernel, report.clock);
        receiver.wait_for(packets);
        EXPECT_EQ(static_cast<std::size_t>(packets), receiver.stop().size());
        std::vector<int> times(packets, 0);
        for (const SendStamp& stamp : report.send_stamps) {
          EXPECT_EQ(3, stamp.thread);
          if (user_clock) {
            EXPECT_EQ(-1, stamp.host_queued) << "the program cannot see its host's queue";
          } else {
            EXPECT_GE(stamp.host_queued, 0) << "loopback notes both times";
          }
          EXPECT_GE(stamp.nanoseconds, std::chrono::nanoseconds(before).count());
          EXPECT_LE(stamp.nanoseconds, std::chrono::nanoseconds(after).count());
          for (std::int32_t p = stamp.first_packet; p < stamp.first_packet + stamp.count; ++p) {
            ASSERT_TRUE(p >= 0 && p < packets);
            ++times[static_cast<std::size_t>(p)];
          }
        }
        EXPECT_EQ(std::vector<int>(packets, 1), times);
        EXPECT_LE(report.started, report.ended);
      }
    }
  }
}

// An error the network sends back lands in the queue the notes take their
// times from: it is told once, for the sender's next send to fail with, as
// that send would have without the notes.
TEST(CallNotesTest, ANetworkErrorTakenWithTheTimesIsToldOnce) {
  std::uint16_t closed = 0;
  {
    UdpSocket gone;
    ASSERT_TRUE(gone.bind(0, htonl(INADDR_LOOPBACK)).ok());
    closed = gone.local_port();
  }
  const SocketAddress to = testing::loopback(closed);
  UdpSocket socket;
  ASSERT_TRUE(socket.report_errors().ok());
  CallNotes notes(socket, to, 100);
  if (!notes.ready()) GTEST_SKIP() << "the system notes no keyed send times here";
  const Datagram datagram = fill_test_message(0);
  int error = 0;
  for (std::int32_t packet = 0; packet < 100 && error == 0; ++packet) {
    const std::optional<std::uint32_t> key = notes.key_for(packet, 1, false);
    ASSERT_TRUE(key);
    const bool went = send_keyed(socket, datagram.data(), DATAGRAM_SIZE, to, *key).ok();
    notes.after_call(key, 1, went ? 1 : 0);
    error = notes.take_network_error();
  }
  EXPECT_EQ(ECONNREFUSED, error);
  EXPECT_EQ(0, notes.take_network_error()) << "told once";
}

}  // namespace
}  // namespace lumo
