#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tests/loop_test_fixture.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Capture;
using testing::count_of;
using testing::LoopTest;
using testing::test_datagram;

TEST_F(LoopTest, CompletePhaseEndsWithTheLastDatagram) {
  send_measurement(3, 50);
  settings_.times.read_timeout = 5s;
  const auto started = std::chrono::steady_clock::now();
  const PhaseResult result = run_phase({3, 50});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "a wait timed out";
  EXPECT_EQ(150, result.iterations);
  EXPECT_EQ(150, result.received);
  EXPECT_FALSE(result.stopped);
}

// Asked to, the phase notes when each datagram it counts arrived: each once,
// a copy not again, a train read as one all at its read's time, in the
// order of arrival.
TEST_F(LoopTest, EachCountedDatagramsArrivalIsNotedOnce) {
  ASSERT_TRUE(server_.enable_arrival_times().ok());
  const auto before = std::chrono::system_clock::now().time_since_epoch();
  std::vector<Datagram> train;
  for (std::int32_t packet = 0; packet < 10; ++packet) train.push_back(test_datagram(0, packet));
  send_train(train);
  for (const std::int32_t packet : {0, 1, 2, 2, 3, 4}) send(test_datagram(1, packet));
  const PhaseResult result = phase_.run(server_, stream_, {2, 10}, settings_, stop_, {}, true);
  const auto after = std::chrono::system_clock::now().time_since_epoch();
  EXPECT_EQ(15, result.received);
  const std::span<const ArrivalStamp> stamps = phase_.judge().arrivals().stamps();
  ASSERT_EQ(15u, stamps.size());
  std::set<std::pair<std::int32_t, std::int32_t>> pairs;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    pairs.insert({stamps[i].thread, stamps[i].packet});
    EXPECT_GE(stamps[i].nanoseconds, std::chrono::nanoseconds(before).count());
    EXPECT_LE(stamps[i].nanoseconds, std::chrono::nanoseconds(after).count());
    if (i > 0) {
      EXPECT_LE(stamps[i - 1].nanoseconds, stamps[i].nanoseconds);
    }
  }
  EXPECT_EQ(15u, pairs.size());
  if (server_.coalescing()) {
    for (std::size_t i = 1; i < 10; ++i) EXPECT_EQ(stamps[0].nanoseconds, stamps[i].nanoseconds);
  }
  // Not asked: nothing noted.
  send_measurement(1, 3);
  (void)phase_.run(server_, stream_, {1, 3}, settings_, stop_);
  EXPECT_TRUE(phase_.judge().arrivals().stamps().empty());
}

TEST_F(LoopTest, EachMissingDatagramCostsOneReadTimeout) {
  send_measurement(2, 40, {0, 13, 79});
  const auto started = std::chrono::steady_clock::now();
  const PhaseResult result = run_phase({2, 40});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * 50ms);
  EXPECT_EQ(80, result.iterations);
  EXPECT_EQ(77, result.received);
}

TEST_F(LoopTest, IdleEndsAPhaseOnlyOnceNothingIsQueued) {
  // The idle time is up before the first read, as for a server kept from
  // running for longer than it: what arrived meanwhile is still read.
  send_measurement(2, 40, {13, 79});
  settings_.times.idle = 0ms;
  const PhaseResult result = run_phase({2, 40});
  EXPECT_TRUE(result.idled);
  EXPECT_EQ(78, result.received);
  EXPECT_EQ(78, result.iterations);
  EXPECT_EQ(0, result.timeouts);
}

TEST_F(LoopTest, RejectedDatagramsUseUpTheirIterations) {
  const InitialMessage announced{2, 5};
  Datagram lower_case = test_datagram(0, 1);
  lower_case[0] = 't';
  send(test_datagram(0, 0));
  send_bytes(test_datagram(0, 1).data(), 23);  // too short
  send(lower_case);
  send(test_datagram(2, 0));  // thread equal to threads
  send(test_datagram(0, 5));  // packet equal to packets
  send(test_datagram(-1, 0));
  send(fill_announcement({1, 1}));  // a new announcement does not start a new phase
  std::uint8_t longer[30] = {};
  const Datagram valid = test_datagram(1, 4);
  std::memcpy(longer, valid.data(), valid.size());
  send_bytes(longer, sizeof longer);  // judged by its first 24 bytes: counts
  send(test_datagram(1, 0));
  send(test_datagram(1, 1));
  send(test_datagram(1, 2));  // one beyond the phase's ten iterations

  const PhaseResult result = run_phase(announced);
  EXPECT_EQ(10, result.iterations);
  EXPECT_EQ(4, result.received);
  Datagram left;
  EXPECT_EQ(1, drain(&left));
  EXPECT_EQ(test_datagram(1, 2), left);
}

TEST_F(LoopTest, CopiesNeitherCountNorTakeThePlaceOfADatagram) {
  // Every twentieth datagram twice: the count is whole, nothing is left.
  for (int packet = 0; packet < 200; ++packet) {
    send(test_datagram(0, packet));
    if (packet % 20 == 0) send(test_datagram(0, packet));
  }
  PhaseResult result = run_phase({1, 200});
  EXPECT_EQ(200, result.iterations);
  EXPECT_EQ(200, result.received);
  EXPECT_EQ(10, result.copies);
  EXPECT_EQ(0, drain());

  // The record of pairs seen starts afresh with each phase.
  send_measurement(1, 10);
  EXPECT_EQ(10, run_phase({1, 10}).received);
}

TEST_F(LoopTest, AFloodOfCopiesCannotHoldAPhaseOpen) {
  // One datagram three hundred times (what any user's queue holds): after
  // as many free copies as the phase expects, each copy takes an
  // iteration, and the phase ends at once.
  for (int copy = 0; copy < 300; ++copy) send(test_datagram(0, 0));
  settings_.times.read_timeout = 30s;
  const auto started = std::chrono::steady_clock::now();
  const PhaseResult result = run_phase({1, 10});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "a wait timed out";
  EXPECT_EQ(10, result.iterations);
  EXPECT_EQ(1, result.received);
  EXPECT_EQ(1 + 10 + 9, 300 - drain()) << "the first, ten free copies, nine that took iterations";
}

TEST_F(LoopTest, CopyRulesDoNotSpareOtherRejectedDatagrams) {
  // A datagram out of bounds takes its iteration even when it comes again.
  for (int copy = 0; copy < 3; ++copy) send(test_datagram(0, 5));
  send(test_datagram(0, 0));
  send(test_datagram(0, 1));
  const PhaseResult result = run_phase({1, 5});
  EXPECT_EQ(5, result.iterations);
  EXPECT_EQ(2, result.received);
  EXPECT_EQ(0, result.copies);
}

// Datagrams `first` to `last` of `thread`, in order.
std::vector<Datagram> run_of(std::int32_t thread, std::int32_t first, std::int32_t last) {
  std::vector<Datagram> run;
  for (std::int32_t packet = first; packet <= last; ++packet) {
    run.push_back(test_datagram(thread, packet));
  }
  return run;
}

// Trains, each sent in one call, come to the same counts as their datagrams
// sent one by one, whether a train is judged datagram by datagram or, in
// order, as a whole: counted, copies (free, then taking iterations),
// rejects of every kind, reordered ones, and what lies beyond the phase.
TEST_F(LoopTest, TrainsAreJudgedAsTheirDatagramsAreOneByOne) {
  if (!server_.coalescing()) GTEST_SKIP() << "this system does not coalesce reads";
  Datagram lower_case = test_datagram(0, 3);
  lower_case[0] = 't';
  std::vector<Datagram> mixed = {test_datagram(0, 0), test_datagram(0, 0), lower_case,
                                 test_datagram(2, 0), test_datagram(0, 4), test_datagram(1, 2),
                                 test_datagram(0, 2), test_datagram(1, 2), test_datagram(1, 2),
                                 test_datagram(0, 9)};
  for (int copy = 0; copy < 12; ++copy) mixed.push_back(test_datagram(1, 1));
  mixed.push_back(test_datagram(1, 3));
  std::vector<Datagram> bad_text = run_of(0, 0, 7);
  bad_text[5][1] = 'E';
  std::vector<Datagram> other_thread = run_of(0, 0, 7);
  other_thread[3] = test_datagram(1, 3);
  std::vector<Datagram> skipping = run_of(0, 0, 7);
  skipping[6] = test_datagram(0, 9);
  const std::vector<Datagram> garbage(4, fill_announcement({1, 1}));
  struct Case {
    const char* what;
    InitialMessage announced;
    std::vector<std::vector<Datagram>> trains;
    std::int32_t received;
  };
  const std::vector<Case> cases = {
      {"mixed", {2, 4}, {mixed}, 4},
      {"one thread in order", {1, 64}, {run_of(0, 0, 63)}, 64},
      {"in order after a higher packet",
       {1, 16},
       {run_of(0, 9, 9), run_of(0, 0, 8), run_of(0, 10, 15)},
       16},
      {"in order over copies", {1, 16}, {run_of(0, 0, 3), run_of(0, 2, 9), run_of(0, 10, 15)}, 16},
      {"in order beyond the packets", {1, 10}, {run_of(0, 4, 13), run_of(0, 0, 3)}, 6},
      {"in order but for the text", {1, 8}, {bad_text}, 7},
      {"in order but for the thread", {2, 8}, {other_thread}, 8},
      {"in order but for a packet", {1, 10}, {skipping}, 8},
      {"in order beyond the phase", {1, 8}, {garbage, run_of(0, 0, 7)}, 4},
  };
  // Which pairs the last phase counted.
  const auto pairs_arrived = [&](const InitialMessage& announced) {
    std::vector<bool> arrived;
    for (std::int32_t thread = 0; thread < announced.threads; ++thread) {
      for (std::int32_t packet = 0; packet < announced.packets; ++packet) {
        arrived.push_back(phase_.arrived(thread, packet));
      }
    }
    return arrived;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& train : c.trains) {
      for (const Datagram& datagram : train) send(datagram);
    }
    const PhaseResult one_by_one = run_phase(c.announced);
    const std::vector<bool> arrived = pairs_arrived(c.announced);
    const int left = drain();
    for (const auto& train : c.trains) send_train(train);
    const PhaseResult trains = run_phase(c.announced);
    int left_in_trains = drain();
    for (Datagram datagram; stream_.pending(); ++left_in_trains) stream_.take(datagram);
    EXPECT_EQ(one_by_one.iterations, trains.iterations);
    EXPECT_EQ(one_by_one.received, trains.received);
    EXPECT_EQ(one_by_one.copies, trains.copies);
    EXPECT_EQ(one_by_one.rejected, trains.rejected);
    EXPECT_EQ(one_by_one.reordered, trains.reordered);
    EXPECT_EQ(one_by_one.accepted_bytes, trains.accepted_bytes);
    EXPECT_EQ(left, left_in_trains);
    EXPECT_EQ(arrived, pairs_arrived(c.announced));
    EXPECT_EQ(c.received, trains.received);
  }
}

// Each train is set beside the announcer by its own source, also where the
// trains of two hosts are read in one batch.
TEST_F(LoopTest, EachTrainIsTheDatagramsOfItsOwnSource) {
  if (!server_.coalescing()) GTEST_SKIP() << "this system does not coalesce reads";
  const auto bound_to = [](const char* address) {
    UdpSocket socket;
    in_addr local{};
    inet_pton(AF_INET, address, &local);
    EXPECT_TRUE(testing::succeeded(socket.bind(0, local.s_addr))) << address;
    return socket;
  };
  const UdpSocket announcer = bound_to("127.0.0.1");
  const UdpSocket other = bound_to("127.0.0.2");
  sockaddr_in announcer_address = testing::loopback(announcer.local_port());
  for (const bool only_announcer : {false, true}) {
    SCOPED_TRACE(only_announcer ? "only the announcer" : "any host");
    settings_.admission.only_announcer = only_announcer;
    for (std::int32_t thread = 0; thread < 4; ++thread) {
      send_train(run_of(thread, 0, 7), thread % 2 == 0 ? &announcer : &other);
    }
    const PhaseResult result =
        phase_.run(server_, stream_, {4, 8}, settings_, stop_, SocketAddress(announcer_address));
    EXPECT_EQ(16, result.from_other_hosts);
    EXPECT_EQ(1, result.other_hosts);
    EXPECT_EQ(only_announcer ? 16 : 32, result.received);
    EXPECT_EQ(only_announcer ? 16 : 0, result.rejected);
  }
}

TEST_F(LoopTest, BatchesNeverReadBeyondThePhase) {
  // More than one batch's worth, ending inside a batch.
  const int expected = 3 * BatchReceiver::MAX_BATCH + 5;
  for (int packet = 0; packet < expected + 40; ++packet) send(test_datagram(0, packet));
  const PhaseResult result = run_phase({1, expected});
  EXPECT_EQ(expected, result.received);
  Datagram first;
  EXPECT_EQ(40, drain(&first));
  EXPECT_EQ(test_datagram(0, expected), first);
}

TEST_F(LoopTest, StopIsSeenBeforeEveryIteration) {
  stop_.request();
  send_measurement(1, 5);
  const PhaseResult result = run_phase({1, 5});
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(0, result.iterations);
  EXPECT_EQ(5, drain());
}
}  // namespace
}  // namespace lumo
