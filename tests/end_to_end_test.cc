// lumotx against lumorx on loopback, both as the operator runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Output;
using testing::Process;

TEST(ClientServerTest, DefaultMeasurementArrivesComplete) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, std::to_string(port)}, Output::terminal);
  ASSERT_TRUE(server.read_until("Waiting ...\n", 10s)) << server.output();

  Process client({LUMOTX_PATH, "127.0.0.1", std::to_string(port)});
  EXPECT_EQ(0, client.wait(60s));
  EXPECT_EQ("", client.errors());
  ASSERT_TRUE(testing::read_received_count(server)) << server.output();
  EXPECT_NE(std::string::npos, server.output().find("Reading ...\n"
                                                    "Expected number of packets - 10000\n"
                                                    "Received number of packets - 10000\n"))
      << server.output() << server.errors();
  EXPECT_EQ("", testing::lumorx_errors(server));
}

TEST(ClientServerTest, LargestMeasurementArrivesComplete) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, std::to_string(port)}, Output::terminal);
  ASSERT_TRUE(server.read_until("Waiting ...\n", 10s)) << server.output();
  // The note is in the pipe before the first "Waiting ...".
  if (server.read_errors_until(testing::QUEUE_NOTE, 500ms)) {
    GTEST_SKIP() << "lumorx's receive queue cannot hold the largest burst for this user "
                    "(net.core.rmem_max): each datagram the host drops would cost a second";
  }

  Process client({LUMOTX_PATH, "127.0.0.1", std::to_string(port), "100", "10000"});
  EXPECT_EQ(0, client.wait(120s));
  const std::optional<long> count = testing::read_received_count(server);
  ASSERT_TRUE(count) << server.output();
  EXPECT_NE(std::string::npos, server.output().find("Expected number of packets - 1000000\n"));
  EXPECT_EQ(1000000, *count);
  EXPECT_EQ("", server.errors());
}

}  // namespace
}  // namespace lumo
