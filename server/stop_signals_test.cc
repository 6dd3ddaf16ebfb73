#include "server/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "common/udp_socket.h"
#include "tests/status_checks.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;

constexpr int STOP_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

struct sigaction disposition(int number) {
  struct sigaction current {};
  sigaction(number, nullptr, &current);
  return current;
}

bool handled(int number) { return disposition(number).sa_handler == on_console_interrupt; }

// Installs the handlers in this process and puts the defaults back afterwards.
class StopSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_requested.reset();
    const Result<SocketHandle> installed = install_stop_handlers();
    ASSERT_TRUE(testing::succeeded(installed));
    stop_fd_ = installed.value();
    ASSERT_GE(stop_fd_, 0);
    ASSERT_TRUE(testing::succeeded(socket_.bind(0, htonl(INADDR_LOOPBACK))));
  }

  void TearDown() override {
    for (int number : STOP_SIGNALS) ::signal(number, SIG_DFL);
    stop_requested.reset();
  }

  UdpSocket socket_;
  int stop_fd_ = -1;
};

TEST_F(StopSignalsTest, EachSignalIsCaughtOnceAndEndsEveryLaterWait) {
  for (int number : STOP_SIGNALS) {
    EXPECT_TRUE(handled(number)) << number;
    // A write the signal interrupts goes on; the handler is not reinstalled.
    EXPECT_TRUE(disposition(number).sa_flags & SA_RESTART) << number;
    EXPECT_TRUE(disposition(number).sa_flags & SA_RESETHAND) << number;
  }
  EXPECT_EQ(WaitResult::timeout, socket_.wait_readable(10ms, stop_fd_));

  // Outside a wait, just before one: the wait that follows ends at once.
  raise(SIGINT);
  EXPECT_TRUE(stop_requested.requested());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitResult::failure, socket_.wait_readable(20s, stop_fd_));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The first arrival restored the default action: a second Ctrl-C ends the process.
  EXPECT_TRUE(disposition(SIGINT).sa_handler == SIG_DFL);

  // The other signals are still caught once each; the flag stays set.
  for (int number : {SIGQUIT, SIGTERM, SIGHUP}) {
    EXPECT_TRUE(handled(number));
    raise(number);
    EXPECT_TRUE(stop_requested.requested());
    EXPECT_TRUE(disposition(number).sa_handler == SIG_DFL) << number;
  }
  EXPECT_EQ(WaitResult::failure, socket_.wait_readable(20s, stop_fd_));
}

}  // namespace
}  // namespace lumo
