// The whole measuring loop, on a thread of its own: phases one after
// another, stops, and the notes on the host's own drops.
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

#include "server/measuring_loop.h"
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

// The whole loop on its own thread, printing into pipes. The test stops it
// with SIGUSR1, whose handler does what the server's does: it sets the flag
// and makes the stop descriptor readable. SIGUSR2 holds the loop wherever it
// is until the test releases it.
StopFlag loop_stop;
int loop_stop_pipe[2] = {-1, -1};
sem_t loop_held;
sem_t loop_release;

extern "C" void on_loop_stop(int) {
  loop_stop.request();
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
    loop_stop.reset();
    if (::pipe2(loop_stop_pipe, O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    settings.times.stop_fd = loop_stop_pipe[0];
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

// The number in the note on the host's own drops: of datagrams, or of
// queue entries where trains count once.
unsigned dropped_in_note(const std::string& note) {
  unsigned dropped = 0;
  if (std::sscanf(note.c_str(), "Note: this host's own full receive queue dropped %u", &dropped) ==
      1) {
    return dropped;
  }
  return 0;
}

constexpr const char* NOTE_END = "so it does not measure the path\n";

constexpr const char* COUNTS_OF_FIVE =
    "Expected number of packets - 5\nReceived number of packets - 5\n";

TEST_F(LoopTest, LoopDropsWhatIsNotAnAnnouncementAndWhatComesAfterAPhase) {
  send(test_datagram(0, 0));
  send(fill_announcement({0, 5}));
  send_bytes(fill_announcement({1, 5}).data(), 23);
  send(fill_announcement({1, 5}));
  send_measurement(1, 5);
  for (int extra = 0; extra < 3; ++extra) send(test_datagram(0, extra));

  settings_.times.wait_timeout = 30s;  // only datagrams end these waits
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

  settings_.times.wait_timeout = 30s;  // only datagrams end these waits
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

  settings_.times.wait_timeout = 30s;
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
  settings_.times.read_timeout = 30s;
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
    ASSERT_TRUE(testing::succeeded(server.bind(0, htonl(INADDR_LOOPBACK))));
    (void)server.request_receive_buffer(1);  // the smallest the system gives
    to_ = testing::loopback(server.local_port());
    settings_.times.read_timeout = 20ms;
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
    ASSERT_TRUE(loop.err().read_until(NOTE_END));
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
    EXPECT_NE(std::string::npos,
              loop.err().text().find(std::to_string(dropped) + " datagrams since"))
        << loop.err().text();
    // Single datagrams: each drop is one.
    EXPECT_EQ(100, received + static_cast<int>(dropped)) << "every missing datagram is named";
  }
}

TEST_F(LoopTest, DroppedTrainsAreNamedAsAtLeastSoMany) {
  if (!server_.coalescing()) GTEST_SKIP() << "this system does not coalesce reads";
  (void)server_.request_receive_buffer(1);  // the smallest the system gives
  settings_.times.read_timeout = 5ms;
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
  ASSERT_TRUE(loop.err().read_until(NOTE_END));
  loop.stop();

  int received = -1;
  ASSERT_EQ(1, std::sscanf(loop.out().text().c_str(),
                           "Waiting ...\nReading ...\nExpected number of packets - 640\n"
                           "Received number of packets - %d\n",
                           &received));
  EXPECT_NE(std::string::npos,
            loop.err().text().find(" queue entries (trains or datagrams: at least "))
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
