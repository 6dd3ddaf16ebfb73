// Phases that several readers read at once, each from its own socket of
// one port's group: the counts, the timeouts, the idle time and the stop
// are the phase's, as with one reader.
#include "server/reader_group.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "common/address_lookup.h"
#include "server/measuring_loop.h"
#include "server/server_socket.h"
#include "tests/loop_test_fixture.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::test_datagram;

class ReaderGroupTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    SocketAddress local;
    ASSERT_TRUE(resolve_address("127.0.0.1", local));
    const ListenOn on{AF_INET, local};
    const std::uint16_t port = testing::free_udp_port();
    ServerSockets sockets = make_server_sockets(on, {}, GetParam());
    Result<std::vector<UdpSocket>> bound = bind_readers(sockets, port, on);
    ASSERT_TRUE(testing::succeeded(bound));
    readers_ = std::move(bound).value();
    ASSERT_EQ(static_cast<std::size_t>(GetParam()), readers_.size());
    for (UdpSocket& reader : readers_) {
      (void)reader.enable_coalesced_reads();  // as lumorx does, where the system can
      ASSERT_GT(reader.request_receive_buffer(8 << 20).value_or(0), 0);
    }
    to_ = testing::loopback(port);
    group_ = std::make_unique<ReaderGroup>(readers_);
    ASSERT_TRUE(group_->started());
  }

  // Every datagram of a measurement but those numbered in `missing`, in a
  // shuffled order.
  void send_measurement(std::int32_t threads, std::int32_t packets,
                        const std::vector<int>& missing = {}) {
    for (int i : testing::measurement_order(threads * packets, missing)) {
      ASSERT_TRUE(testing::succeeded(sender_.send(test_datagram(i / packets, i % packets), to_)));
    }
  }

  PhaseResult run_phase(const InitialMessage& announced) {
    return group_->run(announced, settings_, stop_, {});
  }

  // The datagrams still queued on all the readers' sockets.
  int drain() {
    int count = 0;
    Datagram datagram;
    for (const UdpSocket& reader : readers_) {
      while (::recv(reader.fd(), datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0) ++count;
    }
    return count;
  }

  std::vector<UdpSocket> readers_;
  std::unique_ptr<ReaderGroup> group_;
  UdpSocket sender_;
  sockaddr_in to_{};
  LoopSettings settings_{.times = {.wait_timeout = 200ms, .read_timeout = 50ms}};
  StopFlag stop_;
};

TEST_P(ReaderGroupTest, ACompletePhaseEndsWithTheLastDatagram) {
  settings_.times.read_timeout = 5s;
  for (int round = 0; round < 3; ++round) {
    send_measurement(7, 60);
    const auto started = std::chrono::steady_clock::now();
    const PhaseResult result = run_phase({7, 60});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "a wait timed out";
    EXPECT_EQ(420, result.received);
    EXPECT_EQ(0, result.copies + result.rejected + result.timeouts);
    EXPECT_FALSE(result.stopped || result.idled);
    const PairRecord arrived = group_->arrived(7);
    for (int thread = 0; thread < 7; ++thread) EXPECT_TRUE(arrived(thread, 59));
  }
}

TEST_P(ReaderGroupTest, EachMissingDatagramCostsOneReadTimeoutOfTheGroup) {
  send_measurement(4, 40, {0, 13, 79, 159});
  const auto started = std::chrono::steady_clock::now();
  const PhaseResult result = run_phase({4, 40});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4 * 50ms);
  EXPECT_EQ(156, result.received);
  EXPECT_EQ(4, result.timeouts);
  EXPECT_EQ(160, result.iterations);
  EXPECT_FALSE(group_->arrived(1)(0, 13));
  EXPECT_TRUE(group_->arrived(1)(0, 14));
}

TEST_P(ReaderGroupTest, IdleEndsAPhaseOnlyOnceNothingIsQueuedAnywhere) {
  // The idle time is up before the first read: what every socket holds is
  // still read.
  send_measurement(4, 40, {13, 79});
  settings_.times.idle = 0ms;
  const PhaseResult result = run_phase({4, 40});
  EXPECT_TRUE(result.idled);
  EXPECT_EQ(158, result.received);
  EXPECT_EQ(0, result.timeouts);
  EXPECT_EQ(0, drain());
}

TEST_P(ReaderGroupTest, AStopBeforeThePhaseReadsNothing) {
  stop_.request();
  send_measurement(4, 5);
  const PhaseResult result = run_phase({4, 5});
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(0, result.iterations);
  EXPECT_EQ(20, drain());
}

TEST_P(ReaderGroupTest, AStopEndsAPhaseThatWaitsOnEveryReader) {
  // Long waits, and a datagram on one reader only: no reader holds the stop
  // back.
  settings_.times.read_timeout = 30s;
  int stop_pipe[2];
  ASSERT_EQ(0, ::pipe(stop_pipe));
  settings_.times.stop_fd = stop_pipe[0];
  ASSERT_TRUE(testing::succeeded(sender_.send(test_datagram(1, 0), to_)));
  // As lumorx's stop handler does: the flag, then the descriptor.
  std::thread stopper([this, &stop_pipe] {
    std::this_thread::sleep_for(100ms);
    stop_.request();
    const char byte = 1;
    EXPECT_EQ(1, ::write(stop_pipe[1], &byte, 1));
  });
  const auto started = std::chrono::steady_clock::now();
  const PhaseResult result = run_phase({4, 5});
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(1, result.received);
  ::close(stop_pipe[0]);
  ::close(stop_pipe[1]);
}

// The whole loop over the group: a burst whose datagrams are queued on
// every socket before the loop takes its announcement (across sockets the
// order of arrival is lost) is counted whole, again, and a stop ends the
// loop.
TEST_P(ReaderGroupTest, TheLoopTakesTheAnnouncementFromAnySocket) {
  int stop_pipe[2];
  int out[2];
  int err[2];
  ASSERT_EQ(0, ::pipe(stop_pipe));
  ASSERT_EQ(0, ::pipe(out));
  ASSERT_EQ(0, ::pipe(err));
  settings_.times.stop_fd = stop_pipe[0];
  testing::Capture printed(out[0]);
  testing::Capture noted(err[0]);
  std::FILE* out_stream = ::fdopen(out[1], "w");
  std::FILE* err_stream = ::fdopen(err[1], "w");
  std::setvbuf(out_stream, nullptr, _IOLBF, 4096);
  std::setvbuf(err_stream, nullptr, _IONBF, 0);
  // All queued before the loop looks: the announcement first, on the
  // socket its own bytes name, behind none of the burst's datagrams.
  ASSERT_TRUE(testing::succeeded(sender_.send(fill_announcement({6, 20}), to_)));
  send_measurement(6, 20);
  std::thread loop([&] {
    run_measuring_loop(readers_, *group_, settings_, stop_, out_stream, err_stream);
    std::fclose(out_stream);
    std::fclose(err_stream);
  });
  constexpr const char* COUNTS =
      "Expected number of packets - 120\nReceived number of packets - 120\n";
  EXPECT_TRUE(printed.read_until(COUNTS, 20s)) << printed.text();
  std::size_t from = printed.text().size();
  ASSERT_TRUE(testing::succeeded(sender_.send(fill_announcement({6, 20}), to_)));
  send_measurement(6, 20);
  EXPECT_TRUE(printed.read_until(COUNTS, 20s, from)) << printed.text();
  stop_.request();
  const char byte = 1;
  EXPECT_EQ(1, ::write(stop_pipe[1], &byte, 1));
  loop.join();
  printed.read_to_end();
  noted.read_to_end();
  EXPECT_TRUE(printed.text().ends_with("Finish\n"));
  EXPECT_EQ("", noted.text());
  ::close(stop_pipe[0]);
  ::close(stop_pipe[1]);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderGroupTest, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Readers"; });

}  // namespace
}  // namespace lumo
