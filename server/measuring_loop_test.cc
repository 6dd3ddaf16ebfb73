/*
 * Runs single reading phases through the fixture's run_phase and compares their counts with what
 * was sent. A phase announced as {threads, packets} has threads times packets iterations, and a
 * datagram, a rejected one or a read timeout each uses one up, while a limited number of copies
 * are free. Datagrams are normally queued before the phase starts, so its outcome hardly depends
 * on timing, and drain() afterwards tells how many the phase left unread. A test that runs several
 * phases must empty the queue between them, or the leftovers would count in the next.
 */
#include "server/measuring_loop.h"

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
#include <thread>
#include <vector>

#include "server/loop_test_fixture.h"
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
  // Longer than the 4 s limit below, so even one wait that times out fails the test.
  settings_.read_timeout = 5s;
  const auto started = std::chrono::steady_clock::now();
  const PhaseResult result = run_phase({3, 50});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "a wait timed out";
  EXPECT_EQ(150, result.iterations);
  EXPECT_EQ(150, result.received);
  EXPECT_FALSE(result.stopped);
}

TEST_F(LoopTest, EachMissingDatagramCostsOneReadTimeout) {
  // The list names the datagrams left out, by index over both threads: 0 and 79 are the first and
  // last of 80, so gaps at either end are covered too.
  send_measurement(2, 40, {0, 13, 79});
  const auto started = std::chrono::steady_clock::now();
  const PhaseResult result = run_phase({2, 40});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * 50ms);
  EXPECT_EQ(80, result.iterations);
  EXPECT_EQ(77, result.received);
}

TEST_F(LoopTest, RejectedDatagramsUseUpTheirIterations) {
  const InitialMessage announced{2, 5};
  Datagram lower_case = test_datagram(0, 1);
  // The pair (0, 1) is in range, so the changed first byte is the only ground for rejecting this
  // datagram.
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

  // Ten iterations for 2 x 5: six rejects, and the accepted (0, 0), (1, 4), (1, 0) and (1, 1). The
  // last datagram, (1, 2), has to stay in the queue.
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
    // Packets 0, 20, ... 180 go out twice, so 210 datagrams are queued for 200 iterations; the
    // phase empties the queue only if the ten copies are free.
    if (packet % 20 == 0) send(test_datagram(0, packet));
  }
  PhaseResult result = run_phase({1, 200});
  EXPECT_EQ(200, result.iterations);
  EXPECT_EQ(200, result.received);
  EXPECT_EQ(10, result.copies);
  EXPECT_EQ(0, drain());

  // The record of pairs seen starts afresh with each phase.
  send_measurement(1, 10);
  // These ten pairs were all seen in the phase before; a record carried over would take them for
  // copies and count none.
  EXPECT_EQ(10, run_phase({1, 10}).received);
}

TEST_F(LoopTest, AFloodOfCopiesCannotHoldAPhaseOpen) {
  // One datagram three hundred times (what any user's queue holds): after
  // as many free copies as the phase expects, each copy takes an
  // iteration, and the phase ends at once.
  for (int copy = 0; copy < 300; ++copy) send(test_datagram(0, 0));
  settings_.read_timeout = 30s;
  const auto started = std::chrono::steady_clock::now();
  const PhaseResult result = run_phase({1, 10});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "a wait timed out";
  EXPECT_EQ(10, result.iterations);
  EXPECT_EQ(1, result.received);
  // The first datagram and the last nine copies make up the ten iterations; with the ten free
  // copies between them, 20 datagrams are read and 280 remain.
  EXPECT_EQ(1 + 10 + 9, 300 - drain()) << "the first, ten free copies, nine that took iterations";
}

TEST_F(LoopTest, CopyRulesDoNotSpareOtherRejectedDatagrams) {
  // A datagram out of bounds takes its iteration even when it comes again.
  for (int copy = 0; copy < 3; ++copy) send(test_datagram(0, 5));
  send(test_datagram(0, 0));
  send(test_datagram(0, 1));
  // Three rejects and two accepted datagrams fill the five iterations; had the repeats been free
  // as copies, the phase would have had to wait for more.
  const PhaseResult result = run_phase({1, 5});
  EXPECT_EQ(5, result.iterations);
  EXPECT_EQ(2, result.received);
  EXPECT_EQ(0, result.copies);
}

TEST_F(LoopTest, ATrainIsJudgedAsItsDatagramsAreOneByOne) {
  if (!server_.coalescing()) GTEST_SKIP() << "this system does not coalesce reads";
  Datagram lower_case = test_datagram(0, 3);
  lower_case[0] = 't';
  // Counted, copies (free, then taking iterations), rejects of every kind,
  // one out of order, and more than the phase has iterations for.
  std::vector<Datagram> datagrams = {test_datagram(0, 0), test_datagram(0, 0), lower_case,
                                     test_datagram(2, 0), test_datagram(0, 4), test_datagram(1, 2),
                                     test_datagram(0, 2), test_datagram(1, 2), test_datagram(1, 2),
                                     test_datagram(0, 9)};
  for (int copy = 0; copy < 12; ++copy) datagrams.push_back(test_datagram(1, 1));
  datagrams.push_back(test_datagram(1, 3));
  const InitialMessage announced{2, 4};
  PhaseResult one_by_one;
  for (const Datagram& datagram : datagrams) send(datagram);
  one_by_one = run_phase(announced);
  // Empties the socket before the same datagrams are sent again as a train, which would otherwise
  // queue behind the leftovers.
  const int left = drain();
  send_train(datagrams);
  const PhaseResult train = run_phase(announced);
  int left_in_train = 0;
  // The surplus of a train that has been read is held in stream_, so it is counted there.
  for (Datagram datagram; stream_.pending(); ++left_in_train) stream_.take(datagram);
  EXPECT_EQ(one_by_one.iterations, train.iterations);
  EXPECT_EQ(one_by_one.received, train.received);
  EXPECT_EQ(one_by_one.copies, train.copies);
  EXPECT_EQ(one_by_one.rejected, train.rejected);
  EXPECT_EQ(one_by_one.reordered, train.reordered);
  EXPECT_EQ(one_by_one.accepted_bytes, train.accepted_bytes);
  EXPECT_EQ(left, left_in_train);
  // The eight iterations are four accepted, (0, 0), (1, 2), (0, 2) and the first (1, 1), and four
  // rejected: the lower-case one, (2, 0), (0, 4) and (0, 9).
  EXPECT_EQ(8, train.iterations);
  EXPECT_EQ(4, train.received);
  EXPECT_GT(left, 0);
}

TEST_F(LoopTest, IdlePhaseEndsAfterTheIdleTimeWithItsCounts) {
  settings_.read_timeout = 1s;
  // Shorter than the read timeout, so the idle time has to end the phase within a single wait.
  settings_.idle = 300ms;
  send_measurement(1, 50, {7, 8, 9, 49});
  auto started = std::chrono::steady_clock::now();
  PhaseResult result = run_phase({1, 50});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result.idled);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(46, result.received);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s) << "without --idle this phase would wait four read timeouts at least";

  // A gap shorter than the idle time does not end the phase.
  settings_.idle = 2s;
  // Ten of the 30 datagrams never come, so at most ten waits of 100 ms, about 1 s, fit in the
  // phase. That stays below the 2 s idle time, yet outlasts the 500 ms pause, so the late
  // datagrams still find iterations left.
  settings_.read_timeout = 100ms;
  std::thread late([this] {
    send_measurement(1, 20, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    std::this_thread::sleep_for(500ms);
    for (int packet = 10; packet < 20; ++packet) send(test_datagram(0, packet));
  });
  result = run_phase({1, 30});
  late.join();
  EXPECT_FALSE(result.idled) << "the phase ran out of iterations first";
  EXPECT_EQ(20, result.received);
}

TEST_F(LoopTest, ProgressLineOnlyWhileThePhaseWaitsAndGoneAfterIt) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* terminal = open_memstream(&text, &size);
  settings_.progress = terminal;
  settings_.read_timeout = 20ms;
  send_measurement(1, 3);
  EXPECT_EQ(3, run_phase({1, 3}).received);
  // open_memstream brings text and size up to date only on a flush or close, so size means nothing
  // before this.
  std::fflush(terminal);
  EXPECT_EQ(0u, size) << "a phase that never waits shows nothing";

  send_measurement(1, 5, {4});
  EXPECT_EQ(4, run_phase({1, 5}).received);
  // Closing settles text and size for the last time; the buffer then belongs to the test, which
  // has to free it.
  std::fclose(terminal);
  const std::string shown(text, size);
  std::free(text);
  // The trailing return and erase sequence wipes the line, leaving the terminal clear for the
  // counts.
  EXPECT_EQ("\rReceived 4 of 5, 1 missing: the counts in at most 0 s\033[K\r\033[K", shown);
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
  // Set before the phase begins, with datagrams ready to read: the stop has to win over them, and
  // all five stay queued.
  stop_ = 1;
  send_measurement(1, 5);
  const PhaseResult result = run_phase({1, 5});
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(0, result.iterations);
  EXPECT_EQ(5, drain());
}
}  // namespace
}  // namespace lumo
