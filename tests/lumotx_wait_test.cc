// lumotx --wait at the real programs: the result of a lumorx --reply, and
// the two ways of having none.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tests/lumotx_support.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::report;

TEST(ClientWaitTest, PrintsTheCountsLumorxReplies) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, "--reply", "--idle=2", std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  Process client({LUMOTX_PATH, "--wait", "127.0.0.1", std::to_string(port), "4", "250"});
  EXPECT_EQ(0, client.wait(60s)) << client.errors();
  ASSERT_TRUE(server.read_until("Received number of packets - ", 10s));
  ASSERT_TRUE(testing::read_received_count(server));
  const std::size_t counts = server.output().find("Expected number of packets");
  const std::size_t end = server.output().find('\n', server.output().find("Received number")) + 1;
  const std::string lines = server.output().substr(counts, end - counts);
  EXPECT_EQ(report("127.0.0.1", port, 4, 250) + lines + "Lost number of packets     - 0 (0.00%)\n",
            client.output());
  EXPECT_EQ("", client.errors());
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
}

TEST(ClientWaitTest, WithoutAResultItSaysWhyAndEndsWithStatus3) {
  // Nothing listens: the network says so at once.
  const std::uint16_t nobody = testing::free_udp_port();
  Process alone({LUMOTX_PATH, "--wait=20", "127.0.0.1", std::to_string(nobody), "2", "10"});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(3, alone.wait(60s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(report("127.0.0.1", nobody, 2, 10), alone.output());
  EXPECT_EQ("lumotx: no result: nothing listens on UDP port " + std::to_string(nobody) +
                " of 127.0.0.1\n",
            alone.errors());

  // A lumorx that does not reply: the wait runs out.
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, "--idle=1", std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  Process client({LUMOTX_PATH, "--wait=1", "127.0.0.1", std::to_string(port), "2", "10"});
  EXPECT_EQ(3, client.wait(60s));
  EXPECT_EQ(report("127.0.0.1", port, 2, 10), client.output());
  EXPECT_EQ(
      "lumotx: no result within 1 s: lumorx must run with --reply, and with --idle on a lossy "
      "path\n",
      client.errors());
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
}

}  // namespace
}  // namespace lumo
