// Stopping the real lumorx from its terminal and with signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/datagram.h"
#include "common/udp_socket.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Output;
using testing::Process;

const std::string LUMORX = LUMORX_PATH;
constexpr char CTRL_C[] = "\x03";
constexpr char CTRL_BACKSLASH[] = "\x1c";

// The server's own output: the terminal echoes the keys as ^C and ^\.
std::string without_echo(std::string text) {
  for (const char* echo : {"^C", "^\\"}) {
    for (std::size_t at; (at = text.find(echo)) != std::string::npos;) text.erase(at, 2);
  }
  return text;
}

// The options of one reader and of several (as many as four processors
// allow): the stop is the same with either.
std::vector<std::vector<std::string>> reader_options() {
  const unsigned several = std::min(4U, std::max(1U, std::thread::hardware_concurrency()));
  return {{}, {"--readers=" + std::to_string(several)}};
}

// A server on a free port, under a terminal, that has begun to wait.
struct RunningServer {
  explicit RunningServer(const std::vector<std::string>& options = {})
      : port(testing::free_udp_port()), process(command(options, port), Output::terminal) {
    started = process.read_until(testing::lumorx_startup_lines(port), 10s);
#if defined(LUMO_SANITIZED)
    // In its wait before a key is typed: the thread sanitizer's runtime
    // holds back a signal that comes just before a blocking call, and the
    // wait then runs its full 10 s (2 of 20 stops on two processors). The
    // stop that comes just before a wait is StopSignalsTest's.
    std::this_thread::sleep_for(200ms);
#endif
  }
  static std::vector<std::string> command(std::vector<std::string> options, std::uint16_t port) {
    options.insert(options.begin(), LUMORX);
    options.push_back(std::to_string(port));
    return options;
  }

  void send(const Datagram& datagram) {
    EXPECT_TRUE(testing::succeeded(sender.send(datagram, testing::loopback(port))));
  }

  std::uint16_t port;
  Process process;
  bool started = false;
  UdpSocket sender;
};

TEST(LumorxStopTest, EitherKeyStopsAWaitingServerAtOnce) {
  for (const auto& options : reader_options()) {
    for (const char* key : {CTRL_C, CTRL_BACKSLASH}) {
      SCOPED_TRACE(std::string(key == CTRL_C ? "Ctrl-C" : "Ctrl-\\") +
                   (options.empty() ? "" : " " + options.front()));
      RunningServer server(options);
      ASSERT_TRUE(server.started) << server.process.output();
      const auto pressed = std::chrono::steady_clock::now();
      server.process.type(key);
      ASSERT_TRUE(server.process.read_until("Finish\n", 20s)) << server.process.output();
      // Far less than the 10 seconds of the wait in progress.
      EXPECT_LT(std::chrono::steady_clock::now() - pressed, 5s);
      EXPECT_EQ(0, server.process.wait());
      EXPECT_EQ(testing::lumorx_startup_lines(server.port) + "Finish\n",
                without_echo(server.process.output()));
      EXPECT_EQ("", testing::lumorx_errors(server.process));
    }
  }
}

TEST(LumorxStopTest, StopDuringAReadingPhaseDropsItsCounts) {
  for (const auto& options : reader_options()) {
    SCOPED_TRACE(options.empty() ? "one reader" : options.front());
    RunningServer server(options);
    ASSERT_TRUE(server.started);
    server.send(fill_announcement({2, 100}));
    for (int thread = 0; thread < 2; ++thread) {
      for (int packet = 0; packet < 5; ++packet)
        server.send(testing::test_datagram(thread, packet));
    }
    ASSERT_TRUE(server.process.read_until("Reading ...\n", 10s));
    server.process.type(CTRL_C);
    EXPECT_EQ(0, server.process.wait());
    EXPECT_EQ(testing::lumorx_startup_lines(server.port) + "Reading ...\nFinish\n",
              without_echo(server.process.output()));
  }
}

TEST(LumorxStopTest, TheOtherKeyAfterTheFirstStillStopsInOrder) {
  RunningServer server;
  ASSERT_TRUE(server.started);
  server.process.type(std::string(CTRL_C) + CTRL_BACKSLASH);
  EXPECT_EQ(0, server.process.wait());
  EXPECT_EQ(testing::lumorx_startup_lines(server.port) + "Finish\n",
            without_echo(server.process.output()));
}

// lumorx on a free port, writing to a file of its own.
struct ServerWritingAFile {
  ServerWritingAFile() : port(testing::free_udp_port()) {
    char pattern[] = "/tmp/lumorx_stop_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) directory = pattern;
    file = directory + "/out.txt";
    process = std::make_unique<Process>(std::vector<std::string>{LUMORX, std::to_string(port)},
                                        Output::pipe, file);
  }
  ~ServerWritingAFile() {
    process.reset();
    ::unlink(file.c_str());
    ::rmdir(directory.c_str());
  }
  // Waits until the file holds `text`.
  bool file_holds(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (testing::read_file(file).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::uint16_t port;
  std::string directory;
  std::string file;
  std::unique_ptr<Process> process;
};

TEST(LumorxStopTest, ResultsAreInTheFileAtOnceAndSurviveAPlainKillOrAHangUp) {
  for (const int number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGHUP");
    ServerWritingAFile server;
    ASSERT_TRUE(server.file_holds(testing::lumorx_startup_lines(server.port)))
        << "what is printed is in the file while the server waits";
    UdpSocket sender;
    ASSERT_TRUE(testing::succeeded(
        sender.send(fill_announcement({1, 10}), testing::loopback(server.port))));
    for (int packet = 0; packet < 10; ++packet) {
      ASSERT_TRUE(testing::succeeded(
          sender.send(testing::test_datagram(0, packet), testing::loopback(server.port))));
    }
    const std::string measured = testing::lumorx_startup_lines(server.port) +
                                 "Reading ...\n"
                                 "Expected number of packets - 10\n"
                                 "Received number of packets - 10\n"
                                 "Waiting ...\n";
    // Right after the report, before any signal.
    ASSERT_TRUE(server.file_holds(measured)) << testing::read_file(server.file);
    server.process->signal(number);
    EXPECT_EQ(0, server.process->wait());
    EXPECT_EQ(measured + "Finish\n", testing::read_file(server.file));
  }
}

// The socket lumorx receives on, taken over by the test, so that it can be
// seen after lumorx has closed its own; -1 where the system does not let it.
int take_socket(pid_t pid) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd)
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  int taken = -1;
  for (int fd = 3; fd < 64 && taken < 0; ++fd) {
    char link[64] = "";
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    if (::readlink(path.c_str(), link, sizeof link - 1) > 0 &&
        std::string(link).starts_with("socket:")) {
      taken = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    }
  }
  ::close(pidfd);
  return taken;
#else
  (void)pid;
  return -1;
#endif
}

// Datagrams still queued on `fd`, read off it.
int queued_datagrams(int fd) {
  int count = 0;
  char buffer[65536];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
  return count;
}

TEST(LumorxStopTest, AStopWithTheQueueFullLeavesTheRestQueued) {
  // The server is held (SIGSTOP) in a reading phase while its queue fills.
  // Then it is stopped before it goes on, or just after, while it drains
  // what was queued one datagram at a time.
  struct QueueCase {
    const char* what;
    bool trains;  // trains fill any user's queue; single datagrams need a big one
    bool stop_before_it_goes_on;
  };
  for (const QueueCase& c : {QueueCase{"stopped before it goes on", true, true},
                             QueueCase{"stopped while it drains", false, false}}) {
    SCOPED_TRACE(c.what);
    RunningServer server;
    ASSERT_TRUE(server.started);
    if (!c.trains && server.process.read_errors_until(testing::QUEUE_NOTE, 500ms)) {
      GTEST_SKIP() << "this user's receive queue drains too fast to stop lumorx in the middle";
    }
    server.send(fill_announcement({100, 10000}));
    ASSERT_TRUE(server.process.read_until("Reading ...\n", 10s));
    const int taken = take_socket(server.process.pid());
    if (taken < 0) GTEST_SKIP() << "this system does not let the test take over lumorx's socket";

    server.process.signal(SIGSTOP);
    ASSERT_TRUE(server.process.wait_until_stopped()) << "SIGSTOP did not stop lumorx";
    std::vector<Datagram> batch;
    batch.reserve(64);
    for (int packet = 0; packet < 64; ++packet) batch.push_back(testing::test_datagram(0, packet));
    if (c.trains) {
      ASSERT_TRUE(testing::succeeded(server.sender.set_segment_size(DATAGRAM_SIZE)));
    }
    // A flood of the stopped server's queue: what it cannot take is dropped.
    for (int round = 0; round < (c.trains ? 500 : 500000 / 64); ++round) {
      if (c.trains) {
        (void)server.sender.send_train(batch.data(), 64, testing::loopback(server.port));
      } else {
        (void)server.sender.send_batch(batch.data(), 64, testing::loopback(server.port));
      }
    }
    ASSERT_GT(testing::queued_bytes(server.port), 0);
    if (c.stop_before_it_goes_on) {
      // The terminal turns the key into a signal in a moment of its own:
      // the server goes on only once it holds the signal.
      server.process.type(CTRL_C);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (server.process.pending(SIGINT) == false &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_NE(false, server.process.pending(SIGINT)) << "Ctrl-C was not turned into SIGINT";
    }
    server.process.signal(SIGCONT);
    if (!c.stop_before_it_goes_on) server.process.type(CTRL_C);
    EXPECT_EQ(0, server.process.wait());
    EXPECT_EQ(testing::lumorx_startup_lines(server.port) + "Reading ...\nFinish\n",
              without_echo(server.process.output()));
    EXPECT_GT(queued_datagrams(taken), 0) << "the stop waited for the queue to empty";
    ::close(taken);
  }
}

TEST(LumorxStopTest, SecondSignalEndsAServerBlockedInAWrite) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX, std::to_string(port)}, Output::unread_pipe);
  ASSERT_TRUE(testing::wait_until_drained(port));
  // Every datagram that is not an announcement is one more "Waiting ..."
  // line, until the pipe nobody reads is full and the server blocks: then
  // datagrams stay queued and the pipe holds the same.
  UdpSocket sender;
  std::vector<Datagram> batch(64, testing::test_datagram(0, 0));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool blocked = false;
  while (!blocked && std::chrono::steady_clock::now() < deadline) {
    for (int round = 0; round < 100; ++round) {
      (void)sender.send_batch(batch.data(), 64, testing::loopback(port));  // until it blocks
    }
    const int unread = server.unread_bytes();
    std::this_thread::sleep_for(200ms);
    // A server that a busy machine did not run for those 200 ms looks the
    // same, but it is not in the write.
    blocked = unread > 0 && server.unread_bytes() == unread && testing::queued_bytes(port) > 0 &&
              server.blocked_writing_output().value_or(true);
  }
  ASSERT_TRUE(blocked) << "the server never blocked on its output";

  EXPECT_TRUE(server.catches(SIGINT).value_or(true)) << "the first signal has a handler";
  server.signal(SIGINT);
  // A signal sent while the first is still pending would be the same one:
  // the second goes once the first was taken and its handler is gone.
  const auto taken_by = std::chrono::steady_clock::now() + 20s;
  while (server.catches(SIGINT).value_or(false) && std::chrono::steady_clock::now() < taken_by) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(server.running()) << "the first signal only asks for a stop";
  server.signal(SIGINT);
  EXPECT_EQ(128 + SIGINT, server.wait(20s)) << "the second signal meets the default action";
}

}  // namespace
}  // namespace lumo
