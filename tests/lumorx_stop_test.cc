// Stopping the real lumorx from its terminal and with signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/datagram.h"
#include "common/udp_socket.h"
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

// A server on a free port, under a terminal, that has begun to wait.
struct RunningServer {
  RunningServer()
      : port(testing::free_udp_port()), process({LUMORX, std::to_string(port)}, Output::terminal) {
    started = process.read_until(testing::lumorx_startup_lines(port), 10s);
  }

  void send(const Datagram& datagram) {
    EXPECT_TRUE(sender.send(datagram, testing::loopback(port)));
  }

  std::uint16_t port;
  Process process;
  bool started = false;
  UdpSocket sender;
};

TEST(LumorxStopTest, EitherKeyStopsAWaitingServerAtOnce) {
  for (const char* key : {CTRL_C, CTRL_BACKSLASH}) {
    SCOPED_TRACE(key == CTRL_C ? "Ctrl-C" : "Ctrl-\\");
    RunningServer server;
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

TEST(LumorxStopTest, StopDuringAReadingPhaseDropsItsCounts) {
  RunningServer server;
  ASSERT_TRUE(server.started);
  server.send(fill_announcement({1, 100}));
  for (int packet = 0; packet < 5; ++packet) {
    Datagram datagram = fill_test_message(0);
    set_packet(datagram, packet);
    server.send(datagram);
  }
  ASSERT_TRUE(server.process.read_until("Reading ...\n", 10s));
  server.process.type(CTRL_C);
  EXPECT_EQ(0, server.process.wait());
  EXPECT_EQ(testing::lumorx_startup_lines(server.port) + "Reading ...\nFinish\n",
            without_echo(server.process.output()));
}

TEST(LumorxStopTest, TheOtherKeyAfterTheFirstStillStopsInOrder) {
  RunningServer server;
  ASSERT_TRUE(server.started);
  server.process.type(std::string(CTRL_C) + CTRL_BACKSLASH);
  EXPECT_EQ(0, server.process.wait());
  EXPECT_EQ(testing::lumorx_startup_lines(server.port) + "Finish\n",
            without_echo(server.process.output()));
}

TEST(LumorxStopTest, PlainKillKeepsTheLinesOfAFile) {
  const std::uint16_t port = testing::free_udp_port();
  char directory[] = "/tmp/lumorx_stop_XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  const std::string file = std::string(directory) + "/out.txt";
  Process server({LUMORX, std::to_string(port)}, Output::pipe, file);
  // The file sees nothing before the end; the socket shows when the server holds the port.
  ASSERT_TRUE(testing::wait_until_drained(port));

  UdpSocket sender;
  ASSERT_TRUE(sender.send(fill_announcement({1, 10}), testing::loopback(port)));
  for (int packet = 0; packet < 10; ++packet) {
    Datagram datagram = fill_test_message(0);
    set_packet(datagram, packet);
    ASSERT_TRUE(sender.send(datagram, testing::loopback(port)));
  }
  // A datagram read after the phase was read by the waiting phase, so the
  // count lines are out by the time it is gone.
  ASSERT_TRUE(testing::wait_until_drained(port));
  ASSERT_TRUE(sender.send(fill_test_message(0), testing::loopback(port)));
  ASSERT_TRUE(testing::wait_until_drained(port));
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());

  std::ifstream written(file);
  std::stringstream text;
  text << written.rdbuf();
  std::string lines = text.str();
  const std::string measured = testing::lumorx_startup_lines(port) +
                               "Reading ...\n"
                               "Expected number of packets - 10\n"
                               "Received number of packets - 10\n"
                               "Waiting ...\n";
  ASSERT_TRUE(lines.starts_with(measured)) << lines;
  ASSERT_TRUE(lines.ends_with("Finish\n")) << lines;
  // Between them only the waiting lines: one, or two when the stop came
  // after the next wait had begun.
  const std::string between = lines.substr(measured.size(), lines.size() - measured.size() - 7);
  EXPECT_TRUE(between == "Waiting ...\n" || between == "") << lines;
  ::unlink(file.c_str());
  ::rmdir(directory);
}

}  // namespace
}  // namespace lumo
