// lumotx against lumorx on loopback, both as the operator runs them.
#include <gtest/gtest.h>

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
  ASSERT_TRUE(server.read_until("Received number of packets - ", 60s)) << server.output();
  ASSERT_TRUE(server.read_until("\n", 10s, server.output().find("Received number")));
  EXPECT_NE(std::string::npos, server.output().find("Reading ...\n"
                                                    "Expected number of packets - 10000\n"
                                                    "Received number of packets - 10000\n"))
      << server.output() << server.errors();
  EXPECT_EQ("", server.errors());
}

}  // namespace
}  // namespace lumo
