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

#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Capture;
using testing::count_of;

using testing::test_datagram;

// A server socket on loopback and a sender that fills its queue.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.bind(0, htonl(INADDR_LOOPBACK)));
    server_.enable_coalesced_reads();  // as lumorx does, where the system can
    ASSERT_GT(server_.request_receive_buffer(8 << 20), 0);
    to_ = testing::loopback(server_.local_port());
  }

  void send(const Datagram& datagram) { ASSERT_TRUE(sender_.send(datagram, to_)); }

  // One train of datagrams of DATAGRAM_SIZE bytes, sent in one call.
  void send_train(const std::vector<Datagram>& datagrams) {
    std::vector<std::uint8_t> bytes;
    for (const Datagram& datagram : datagrams)
      bytes.insert(bytes.end(), datagram.begin(), datagram.end());
    ASSERT_TRUE(testing::send_train(bytes, DATAGRAM_SIZE, to_));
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
    std::vector<int> order;
    for (int i = 0; i < threads * packets; ++i) {
      if (std::find(missing.begin(), missing.end(), i) == missing.end()) order.push_back(i);
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) send(test_datagram(i / packets, i % packets));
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
  LoopSettings settings_{.wait_timeout = 200ms, .read_timeout = 50ms};
  ReadingPhase phase_;
  DatagramStream stream_;
  volatile std::sig_atomic_t stop_ = 0;
};

TEST_F(LoopTest, CompletePhaseEndsWithTheLastDatagram) {
  send_measurement(3, 50);
  settings_.read_timeout = 5s;
  const auto started = std::chrono::steady_clock::now();
  const PhaseResult result = run_phase({3, 50});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "a wait timed out";
  EXPECT_EQ(150, result.iterations);
  EXPECT_EQ(150, result.received);
  EXPECT_FALSE(result.stopped);
}

TEST_F(LoopTest, EachMissingDatagramCostsOneReadTimeout) {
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
  settings_.read_timeout = 30s;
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

TEST_F(LoopTest, IdlePhaseEndsAfterTheIdleTimeWithItsCounts) {
  settings_.read_timeout = 1s;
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
  std::fflush(terminal);
  EXPECT_EQ(0u, size) << "a phase that never waits shows nothing";

  send_measurement(1, 5, {4});
  EXPECT_EQ(4, run_phase({1, 5}).received);
  std::fclose(terminal);
  const std::string shown(text, size);
  std::free(text);
  EXPECT_EQ("\rReceived 4 so far, 0 to go: the counts in at most 0 s\033[K\r\033[K", shown);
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
  stop_ = 1;
  send_measurement(1, 5);
  const PhaseResult result = run_phase({1, 5});
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(0, result.iterations);
  EXPECT_EQ(5, drain());
}

// The whole loop on its own thread, printing into pipes. The test stops it
// with SIGUSR1, whose handler does what the server's does: it sets the flag
// and makes the stop descriptor readable. SIGUSR2 holds the loop wherever it
// is until the test releases it.
volatile std::sig_atomic_t loop_stop = 0;
int loop_stop_pipe[2] = {-1, -1};
sem_t loop_held;
sem_t loop_release;

extern "C" void on_loop_stop(int) {
  loop_stop = 1;
  const char byte = 1;
  if (::write(loop_stop_pipe[1], &byte, 1) < 0) return;  // already readable
}
extern "C" void on_loop_hold(int) {
  sem_post(&loop_held);
  while (sem_wait(&loop_release) != 0) {
  }
}

class RunningLoop {
 public:
  // With `stopped_before`, a stop signal is already waiting when the loop begins.
  RunningLoop(UdpSocket& socket, LoopSettings settings, bool stopped_before = false) {
    loop_stop = 0;
    if (::pipe2(loop_stop_pipe, O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    settings.stop_fd = loop_stop_pipe[0];
    sem_init(&loop_held, 0, 0);
    sem_init(&loop_release, 0, 0);
    struct sigaction action {};
    action.sa_handler = on_loop_stop;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = on_loop_hold;
    sigaction(SIGUSR2, &action, nullptr);

    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    out_ = Capture(out[0]);
    err_ = Capture(err[0]);
    std::FILE* out_stream = ::fdopen(out[1], "w");
    std::FILE* err_stream = ::fdopen(err[1], "w");
    std::setvbuf(out_stream, nullptr, _IOLBF, 4096);
    std::setvbuf(err_stream, nullptr, _IONBF, 0);  // as standard error is
    thread_ = std::thread([&socket, settings, out_stream, err_stream, stopped_before] {
      if (stopped_before) pthread_kill(pthread_self(), SIGUSR1);
      run_measuring_loop(socket, settings, loop_stop, out_stream, err_stream);
      std::fclose(out_stream);
      std::fclose(err_stream);
    });
  }

  ~RunningLoop() {
    if (thread_.joinable()) stop();
    sem_destroy(&loop_held);
    sem_destroy(&loop_release);
    ::close(loop_stop_pipe[0]);
    ::close(loop_stop_pipe[1]);
  }

  // Holds the loop where it is; true once it is held.
  bool hold() {
    pthread_kill(thread_.native_handle(), SIGUSR2);
    timespec limit{};
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += 20;
    while (sem_timedwait(&loop_held, &limit) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  void release() { sem_post(&loop_release); }

  // Stops the loop and reads everything it printed.
  void stop() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
    out_.read_to_end();
    err_.read_to_end();
  }

  Capture& out() { return out_; }
  Capture& err() { return err_; }

 private:
  Capture out_;
  Capture err_;
  std::thread thread_;
};

// The number in the note on the host's own drops.
unsigned dropped_in_note(const std::string& note) {
  unsigned dropped = 0;
  if (std::sscanf(note.c_str(), "Note: this host's full receive queue dropped at least %u",
                  &dropped) == 1 ||
      std::sscanf(note.c_str(), "Note: this host's full receive queue dropped %u", &dropped) == 1) {
    return dropped;
  }
  return 0;
}

constexpr const char* COUNTS_OF_FIVE =
    "Expected number of packets - 5\nReceived number of packets - 5\n";

TEST_F(LoopTest, LoopDropsWhatIsNotAnAnnouncementAndWhatComesAfterAPhase) {
  send(test_datagram(0, 0));
  send(fill_announcement({0, 5}));
  send_bytes(fill_announcement({1, 5}).data(), 23);
  send(fill_announcement({1, 5}));
  send_measurement(1, 5);
  for (int extra = 0; extra < 3; ++extra) send(test_datagram(0, extra));

  settings_.wait_timeout = 30s;  // only datagrams end these waits
  RunningLoop loop(server_, settings_);
  const std::string expected = std::string("Waiting ...\nWaiting ...\nWaiting ...\nWaiting ...\n") +
                               "Reading ...\n" + COUNTS_OF_FIVE +
                               "Waiting ...\nWaiting ...\nWaiting ...\nWaiting ...\n";
  ASSERT_TRUE(loop.out().read_until(expected));
  loop.stop();
  EXPECT_EQ(expected + "Finish\n", loop.out().text());
  EXPECT_EQ("", loop.err().text());
  EXPECT_FALSE(server_.valid()) << "the socket is closed at the end of the run";
}

TEST_F(LoopTest, WhatATrainHoldsBeyondThePhaseIsReadByTheWaitingPhase) {
  // One train: the ten datagrams of the phase, a new announcement, and the
  // two datagrams of that one. With one datagram per read the surplus meets
  // the waiting phase one by one; so it does when it was read in one go.
  std::vector<Datagram> train;
  train.reserve(12);
  for (int packet = 0; packet < 10; ++packet) train.push_back(test_datagram(0, packet));
  train.push_back(fill_announcement({2, 1}));
  train.push_back(test_datagram(1, 0));
  train.push_back(test_datagram(0, 0));
  train.push_back(test_datagram(0, 0));  // one beyond the second phase as well
  send(fill_announcement({1, 10}));
  send_train(train);

  settings_.wait_timeout = 30s;  // only datagrams end these waits
  RunningLoop loop(server_, settings_);
  const std::string expected =
      "Waiting ...\nReading ...\n"
      "Expected number of packets - 10\nReceived number of packets - 10\n"
      "Waiting ...\nReading ...\n"
      "Expected number of packets - 2\nReceived number of packets - 2\n"
      "Waiting ...\nWaiting ...\n";
  ASSERT_TRUE(loop.out().read_until(expected)) << loop.out().text();
  loop.stop();
  EXPECT_EQ(expected + "Finish\n", loop.out().text());
}

TEST_F(LoopTest, AnnouncementAfterATrainInTheWaitingPhase) {
  std::vector<Datagram> stale;
  stale.reserve(3);
  for (int packet = 0; packet < 3; ++packet) stale.push_back(test_datagram(0, packet));
  send_train(stale);
  send(fill_announcement({1, 3}));
  send_train(stale);

  settings_.wait_timeout = 30s;
  RunningLoop loop(server_, settings_);
  const std::string expected =
      "Waiting ...\nWaiting ...\nWaiting ...\nWaiting ...\nReading ...\n"
      "Expected number of packets - 3\nReceived number of packets - 3\nWaiting ...\n";
  ASSERT_TRUE(loop.out().read_until(expected)) << loop.out().text();
  loop.stop();
  EXPECT_EQ(expected + "Finish\n", loop.out().text());
}

TEST_F(LoopTest, LoopMeasuresAgainAndAgain) {
  RunningLoop loop(server_, settings_);
  for (int round = 0; round < 3; ++round) {
    const std::size_t from = loop.out().text().size();
    send(fill_announcement({1, 5}));
    send_measurement(1, 5);
    ASSERT_TRUE(loop.out().read_until(std::string(COUNTS_OF_FIVE) + "Waiting ...\n", 20s, from))
        << loop.out().text();
  }
  loop.stop();
  EXPECT_EQ(3u, count_of(loop.out().text(), "Reading ...\n"));
  EXPECT_TRUE(loop.out().text().ends_with("Waiting ...\nFinish\n"));
}

TEST_F(LoopTest, StopDuringAPhaseSuppressesItsCounts) {
  settings_.read_timeout = 30s;
  RunningLoop loop(server_, settings_);
  send(fill_announcement({1, 5}));
  send(test_datagram(0, 0));
  ASSERT_TRUE(loop.out().read_until("Reading ...\n"));
  loop.stop();
  EXPECT_EQ("Waiting ...\nReading ...\nFinish\n", loop.out().text());
}

TEST_F(LoopTest, StopBeforeTheFirstWaitEndsTheRunAtOnce) {
  RunningLoop loop(server_, settings_, true);
  loop.out().read_until("Finish\n");
  loop.stop();
  EXPECT_EQ("Finish\n", loop.out().text());
}

TEST_F(LoopTest, HostDropsAreNamedAfterTheCounts) {
  // A queue of a few datagrams that overflows while the loop is held: in the
  // phase, or before it, with the announcement first in the queue.
  for (const bool before_the_phase : {false, true}) {
    SCOPED_TRACE(before_the_phase ? "held before the phase" : "held in the phase");
    UdpSocket server;
    ASSERT_TRUE(server.bind(0, htonl(INADDR_LOOPBACK)));
    server.request_receive_buffer(1);
    to_ = testing::loopback(server.local_port());
    settings_.read_timeout = 20ms;
    RunningLoop loop(server, settings_);
    ASSERT_TRUE(loop.out().read_until("Waiting ...\n"));
    if (before_the_phase) {
      ASSERT_TRUE(loop.hold());
      send(fill_announcement({1, 100}));
    } else {
      send(fill_announcement({1, 100}));
      ASSERT_TRUE(loop.out().read_until("Reading ...\n"));
      ASSERT_TRUE(loop.hold());
    }
    send_measurement(1, 100);
    loop.release();
    ASSERT_TRUE(loop.out().read_until("Received number of packets - "));
    ASSERT_TRUE(loop.err().read_until(" datagrams during the measurement\n"));
    loop.stop();

    // A hold that interrupts a wait for the announcement costs one more
    // "Waiting ..." line.
    const std::string& out = loop.out().text();
    int received = -1;
    ASSERT_EQ(1, std::sscanf(out.c_str() + out.find("Reading ...\n"),
                             "Reading ...\nExpected number of packets - 100\n"
                             "Received number of packets - %d\n",
                             &received))
        << out;
    const unsigned dropped = dropped_in_note(loop.err().text());
    EXPECT_GT(dropped, 0u);
    // Single datagrams: each drop is one, even where the note cannot know it.
    EXPECT_EQ(100, received + static_cast<int>(dropped)) << "every missing datagram is named";
  }
}

TEST_F(LoopTest, DroppedTrainsAreNamedAsAtLeastSoMany) {
  if (!server_.coalescing()) GTEST_SKIP() << "this system does not coalesce reads";
  server_.request_receive_buffer(1);
  settings_.read_timeout = 5ms;
  RunningLoop loop(server_, settings_);
  send(fill_announcement({1, 640}));
  ASSERT_TRUE(loop.out().read_until("Reading ...\n"));
  ASSERT_TRUE(loop.hold());
  for (int first = 0; first < 640; first += 64) {
    std::vector<Datagram> train;
    for (int packet = first; packet < first + 64; ++packet)
      train.push_back(test_datagram(0, packet));
    send_train(train);
  }
  loop.release();
  ASSERT_TRUE(loop.out().read_until("Received number of packets - "));
  ASSERT_TRUE(loop.err().read_until(" datagrams during the measurement\n"));
  loop.stop();

  int received = -1;
  ASSERT_EQ(1, std::sscanf(loop.out().text().c_str(),
                           "Waiting ...\nReading ...\nExpected number of packets - 640\n"
                           "Received number of packets - %d\n",
                           &received));
  EXPECT_TRUE(
      loop.err().text().starts_with("Note: this host's full receive queue dropped at least "))
      << loop.err().text();
  // The counter counts a train once: the note never names more than is
  // missing, and whole trains of 64 are missing.
  const unsigned dropped = dropped_in_note(loop.err().text());
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(static_cast<int>(dropped), 640 - received);
  EXPECT_EQ(0, (640 - received) % 64);
  EXPECT_EQ(640 - received, 64 * static_cast<int>(dropped));
}

}  // namespace
}  // namespace lumo
