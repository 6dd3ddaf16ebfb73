#include "server/stop_signals.h"

#include <gtest/gtest.h>

#include "common/udp_socket.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;

void (*disposition(int number))(int) {
  struct sigaction current {};
  sigaction(number, nullptr, &current);
  return current.sa_handler;
}

bool handled(int number) { return disposition(number) == on_console_interrupt; }

bool pending(int number) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, number) == 1;
}

// Installs the handlers in this process and puts everything back afterwards.
class StopSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sigprocmask(SIG_SETMASK, nullptr, &saved_mask_);
    stop_requested = 0;
    wait_mask_ = install_stop_handlers();
  }

  void TearDown() override {
    for (int number : {SIGINT, SIGQUIT, SIGTERM}) ::signal(number, SIG_DFL);
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    stop_requested = 0;
  }

  // A loop's wait, which lets the stop signals in.
  WaitResult wait() { return socket_.wait_readable(5s, &wait_mask_); }

  UdpSocket socket_;
  sigset_t saved_mask_{};
  sigset_t wait_mask_{};
};

TEST_F(StopSignalsTest, EachSignalIsCaughtOnceAndOnlyInsideAWait) {
  ASSERT_TRUE(socket_.bind(0, htonl(INADDR_LOOPBACK)));
  for (int number : {SIGINT, SIGQUIT, SIGTERM}) EXPECT_TRUE(handled(number)) << number;

  raise(SIGINT);
  EXPECT_EQ(0, stop_requested) << "outside a wait the signal waits";
  EXPECT_TRUE(pending(SIGINT));
  EXPECT_EQ(WaitResult::failure, wait()) << "the wait ends at once";
  EXPECT_EQ(1, stop_requested);
  // The first arrival restored the default action: a second Ctrl-C ends the process.
  EXPECT_TRUE(disposition(SIGINT) == SIG_DFL);
  EXPECT_TRUE(handled(SIGQUIT));
  EXPECT_TRUE(handled(SIGTERM));

  // The other keys are still caught once each; the flag stays set.
  for (int number : {SIGQUIT, SIGTERM}) {
    raise(number);
    EXPECT_EQ(WaitResult::failure, wait());
    EXPECT_EQ(1, stop_requested);
    EXPECT_TRUE(disposition(number) == SIG_DFL);
  }
}

}  // namespace
}  // namespace lumo
