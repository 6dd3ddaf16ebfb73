// The reading phase over scripted reads on a virtual clock: its timeouts,
// idle ends, stops and times come out exactly, whatever the machine's
// load, and trains are judged whether or not this system coalesces.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "server/reading_phase.h"
#include "tests/scripted_reads.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::one_read;
using testing::ScriptedRead;
using testing::ScriptedReads;
using testing::test_datagram;
using testing::train_read;
using testing::VirtualClock;

class ScriptedPhaseTest : public ::testing::Test {
 protected:
  // Datagrams `first` to `last` of `thread`, one read each, all queued `at`.
  void add_singles(std::chrono::nanoseconds at, std::int32_t thread, std::int32_t first,
                   std::int32_t last) {
    for (std::int32_t packet = first; packet <= last; ++packet) {
      reads_.add(one_read(at, test_datagram(thread, packet)));
    }
  }
  PhaseResult run(const InitialMessage& announced) {
    return phase_.run(socket_, stream_, announced, settings_, stop_);
  }

  VirtualClock clock_;
  ScriptedReads reads_{clock_};
  DatagramStream stream_{reads_};
  ReadingPhase phase_{clock_};
  // The phase asks nothing of the socket that the script does not answer.
  UdpSocket socket_ = UdpSocket::none();
  LoopSettings settings_{.times = {.read_timeout = 50ms}, .report = {.record_times = true}};
  StopFlag stop_;
};

// When each datagram is queued (ms from the start; -1: never), the read
// timeout and the idle time, and what the phase comes to: its counts, how
// it ended, its length, the reads it left.
struct TimingCase {
  const char* what;
  std::vector<int> queued_at_ms;
  std::chrono::milliseconds read_timeout;
  std::optional<std::chrono::milliseconds> idle;
  std::int32_t received;
  std::int32_t timeouts;
  bool idled;
  std::chrono::milliseconds duration;
  std::size_t left;
};

TEST_F(ScriptedPhaseTest, TimeoutsAndIdleEndsFallWhereTheScriptPutsThem) {
  const std::optional<std::chrono::milliseconds> none;
  // clang-format off
  const TimingCase cases[] = {
      {"whole at once",                         {0, 0, 0, 0},     50ms, none, 4, 0, false, 0ms, 0},
      {"each missing one costs a read timeout", {0, -1, 0, -1},   50ms, none, 2, 2, false, 100ms, 0},
      {"a wait counts from the last read",      {0, 40, 80, 200}, 50ms, none, 3, 1, false, 130ms, 1},
      {"just within the read timeout",          {0, 50, 100, 150}, 50ms, none, 4, 0, false, 150ms, 0},
      {"idle from the last read",               {0, 5, -1, -1},   1s, 300ms, 2, 1, true, 305ms, 0},
      {"a read before the idle end keeps it",   {0, 299, -1, -1}, 1s, 300ms, 2, 1, true, 599ms, 0},
      {"idle longer than the timeouts left",    {0, -1, -1, -1},  50ms, 1s, 1, 3, false, 150ms, 0},
  };
  // clang-format on
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.what);
    clock_ = VirtualClock{};
    reads_ = ScriptedReads{clock_};
    stream_ = DatagramStream{reads_};
    settings_.times.read_timeout = c.read_timeout;
    settings_.times.idle = c.idle;
    for (std::size_t packet = 0; packet < c.queued_at_ms.size(); ++packet) {
      if (c.queued_at_ms[packet] < 0) continue;
      reads_.add(one_read(std::chrono::milliseconds{c.queued_at_ms[packet]},
                          test_datagram(0, static_cast<std::int32_t>(packet))));
    }
    const PhaseResult result = run({1, static_cast<std::int32_t>(c.queued_at_ms.size())});
    EXPECT_EQ(c.received, result.received);
    EXPECT_EQ(c.timeouts, result.timeouts);
    EXPECT_EQ(c.idled, result.idled);
    EXPECT_EQ(c.duration, result.duration);
    EXPECT_EQ(c.left, reads_.left());
  }
}

TEST_F(ScriptedPhaseTest, AFullBatchIsFollowedByAReadWithoutAWait) {
  // 130 reads queued at once: batches of 64, 64 and 2, and one wait for
  // the first; a phase that waited before each batch would wait three times.
  add_singles(0ms, 0, 0, 129);
  const PhaseResult result = run({1, 130});
  EXPECT_EQ(130, result.received);
  EXPECT_EQ(1, reads_.waits());
}

TEST_F(ScriptedPhaseTest, TrainsCountAsTheirDatagramsAndWhatLiesBeyondThePhaseStays) {
  // A train in order, one that repeats its first's last four and goes on,
  // and another thread's two, the second of which reaches beyond the
  // phase's iterations: its rest waits in the stream.
  reads_.add(train_read(0ms, 0, 0, 63));
  reads_.add(train_read(0ms, 0, 60, 99));
  reads_.add(train_read(0ms, 1, 0, 63));
  reads_.add(train_read(0ms, 1, 64, 127));
  const PhaseResult result = run({2, 100});
  EXPECT_EQ(200, result.received);
  EXPECT_EQ(200, result.iterations);
  EXPECT_EQ(4, result.copies);
  EXPECT_EQ(3, result.reordered) << "copies 60 to 62 lay below their thread's highest, 63";
  EXPECT_EQ(0, result.rejected);
  ASSERT_TRUE(stream_.pending());
  Datagram next{};
  EXPECT_EQ(DATAGRAM_SIZE, stream_.take(next));
  EXPECT_EQ(test_datagram(1, 100), next);
}

TEST_F(ScriptedPhaseTest, AStopBetweenReadsLeavesTheRestOfTheBatch) {
  // Five reads, then five more 10 ms later; a stop comes as the seventh is
  // read: nothing of that batch is judged, and all of it stays.
  add_singles(0ms, 0, 0, 4);
  add_singles(10ms, 0, 5, 9);
  reads_.stop_at_read(7, stop_);
  const PhaseResult result = run({1, 10});
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(5, result.received);
  int pending = 0;
  for (Datagram datagram{}; stream_.pending(); ++pending) stream_.take(datagram);
  EXPECT_EQ(5, pending);
}

TEST_F(ScriptedPhaseTest, TheSpreadRunsFromTheFirstArrivalToTheLastAndClassesAreCounted) {
  // Arrival times as the system noted them, 7 ms apart at the ends, read
  // 40 ms apart; a datagram outside the phase arrives last but counts for
  // nothing.
  const int classes[] = {0, 0xb8, 0xb8};
  for (std::int32_t packet = 0; packet < 3; ++packet) {
    ScriptedRead read = one_read(packet * 20ms, test_datagram(0, packet));
    read.arrival = 1000s + packet * 3500us;
    read.traffic_class = classes[packet];
    reads_.add(read);
  }
  ScriptedRead outside = one_read(45ms, test_datagram(0, 7));
  outside.arrival = 1001s;
  reads_.add(outside);
  const PhaseResult result = run({1, 4});
  EXPECT_EQ(3, result.received);
  EXPECT_EQ(7ms, result.arrival);
  EXPECT_EQ(1, result.by_traffic_class[0]);
  EXPECT_EQ(2, result.by_traffic_class[0xb8]);
  EXPECT_EQ(40ms, result.last_read - result.first_read);
}

TEST_F(ScriptedPhaseTest, OtherHostsAreToldApartFromTheAnnouncer) {
  const SocketAddress announcer = ipv4_socket_address(htonl(0x7f000001), 5000);
  const SocketAddress other = ipv4_socket_address(htonl(0x7f000002), 5000);
  ScriptedRead theirs = train_read(0ms, 0, 0, 9);
  theirs.source = announcer;
  ScriptedRead stranger = one_read(0ms, test_datagram(0, 10));
  stranger.source = other;
  reads_.add(theirs);
  reads_.add(stranger);
  settings_.admission.only_announcer = true;
  const PhaseResult result = phase_.run(socket_, stream_, {1, 11}, settings_, stop_, announcer);
  EXPECT_EQ(10, result.received);
  EXPECT_EQ(1, result.from_other_hosts);
  EXPECT_EQ(1, result.other_hosts);
  EXPECT_EQ(1, result.rejected);
}

}  // namespace
}  // namespace lumo
