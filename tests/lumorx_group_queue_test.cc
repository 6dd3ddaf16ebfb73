// The queues of a group of readers: a forged announcement of the largest
// burst lets lumorx hold no more of the host's memory for UDP than its
// bound, however many readers share the port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "common/datagram.h"
#include "common/udp_socket.h"
#include "server/queue_size.h"
#include "server/udp_counters.h"
#include "tests/socket_memory.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;

TEST(LumorxGroupQueueTest, AForgedLargestBurstIsHeldToTheHostsBound) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may have a queue beyond net.core.rmem_max";
  const std::optional<std::int64_t> pressure = read_udp_memory_pressure();
  if (!pressure) GTEST_SKIP() << "this host tells no pressure level of its UDP memory";
  const unsigned readers = std::min(4U, std::max(1U, std::thread::hardware_concurrency()));
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, "--readers=" + std::to_string(readers), std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  if (!testing::all_queue_sizes(port)) GTEST_SKIP() << "ss tells no queue size here";
  UdpSocket forger;
  ASSERT_TRUE(
      testing::succeeded(forger.send(fill_announcement({100, 10'000}), testing::loopback(port))));
  // Once the queues are sized for the burst, lumorx is held where it stands.
  std::optional<testing::QueueSizes> sized;
  for (int i = 0; i < 200; ++i) {
    sized = testing::all_queue_sizes(port);
    if (sized && sized->bytes > std::int64_t{readers} * 64 << 20) break;
    std::this_thread::sleep_for(10ms);
  }
  server.signal(SIGSTOP);
  ASSERT_TRUE(server.wait_until_stopped());
  sized = testing::all_queue_sizes(port);
  server.signal(SIGCONT);
  ASSERT_TRUE(sized);
  EXPECT_EQ(static_cast<int>(readers), sized->sockets);
  // The group's queues hold the burst once, and never more than their share
  // of the host's memory for UDP, however large the burst.
  EXPECT_LE(sized->bytes, *pressure * HOST_UDP_MEMORY_SHARE_PERCENT / 100 + 65536)
      << "the pressure level is " << *pressure << " bytes";
  EXPECT_GT(sized->bytes, std::int64_t{readers} * 64 << 20) << "the queues were sized";
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
}

}  // namespace
}  // namespace lumo
