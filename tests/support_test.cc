/*
 * Tests the port allocator and the stop detection against real processes. The first test forks a
 * child and compares the ports each side got over pipes; the second stops, resumes and ends a
 * sleeping program.
 */
#include "tests/support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

namespace lumo {
namespace {

TEST(FreePortTest, TestsThatRunAtOnceAreNeverGivenTheSamePort) {
  // Another test process takes its ports and holds them, unbound, as a test
  // does between asking and starting the program it gives them to.
  constexpr int PORTS = 300;
  int taken[2];
  int done[2];
  ASSERT_EQ(0, ::pipe(taken));
  ASSERT_EQ(0, ::pipe(done));
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(done[1]);
    std::vector<std::uint16_t> ports(PORTS);
    for (std::uint16_t& port : ports) port = testing::free_udp_port();
    const auto bytes = static_cast<ssize_t>(ports.size() * sizeof ports[0]);
    char end = 0;
    // 300 ports of 2 bytes make 600 bytes, small enough for the pipe to take in one write before
    // the parent reads.
    const bool told = ::write(taken[1], ports.data(), static_cast<std::size_t>(bytes)) == bytes;
    // Blocks until the parent closes its end, which reads as 0, so this process outlives the
    // parent's own requests. _exit skips the exit handlers inherited from the test runner.
    _exit(told && ::read(done[0], &end, 1) >= 0 ? 0 : 1);
  }
  ::close(done[0]);
  ::close(taken[1]);
  std::vector<std::uint16_t> others(PORTS);
  const auto bytes = static_cast<ssize_t>(others.size() * sizeof others[0]);
  const ssize_t got = ::read(taken[0], others.data(), static_cast<std::size_t>(bytes));
  const std::set<std::uint16_t> theirs(others.begin(), others.end());
  std::set<std::uint16_t> mine;
  for (int i = 0; i < PORTS && got == bytes; ++i) mine.insert(testing::free_udp_port());
  ::close(done[1]);
  ::close(taken[0]);
  int status = 0;
  ::waitpid(other, &status, 0);
  // Asserted only after the child is released and reaped, since a failed ASSERT returns at once.
  ASSERT_EQ(bytes, got);
  EXPECT_EQ(0, status);
  EXPECT_EQ(static_cast<std::size_t>(PORTS), theirs.size()) << "one process was given a port twice";
  EXPECT_EQ(static_cast<std::size_t>(PORTS), mine.size()) << "one process was given a port twice";
  for (const std::uint16_t port : mine) EXPECT_EQ(0u, theirs.count(port)) << port;
}

TEST(ProcessTest, AStopIsSeenOnceItHasTakenEffect) {
  // With exec, sleep takes over the shell's PID, so the signals reach it directly.
  testing::Process sleeper({"/bin/sh", "-c", "exec sleep 30"});
  EXPECT_FALSE(sleeper.wait_until_stopped(std::chrono::milliseconds{50}));
  sleeper.signal(SIGSTOP);
  EXPECT_TRUE(sleeper.wait_until_stopped());
  sleeper.signal(SIGCONT);
  sleeper.signal(SIGTERM);
  EXPECT_EQ(128 + SIGTERM, sleeper.wait());
}

}  // namespace
}  // namespace lumo
