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

// With no counts given, lumotx sends 10 threads of 1000 packets, which makes the 10000 expected
// below.
TEST(ClientServerTest, DefaultMeasurementArrivesComplete) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, std::to_string(port)}, Output::terminal);
  // The client starts once the server says it waits; an announcement sent earlier could find no
  // socket on the port and be lost.
  ASSERT_TRUE(server.read_until("Waiting ...\n", 10s)) << server.output();

  Process client({LUMOTX_PATH, "127.0.0.1", std::to_string(port)});
  EXPECT_EQ(0, client.wait(60s));
  EXPECT_EQ("", client.errors());
  // The count is read before the output is searched, so that the report has arrived by then.
  ASSERT_TRUE(testing::read_received_count(server)) << server.output();
  EXPECT_NE(std::string::npos, server.output().find("Reading ...\n"
                                                    "Expected number of packets - 10000\n"
                                                    "Received number of packets - 10000\n"))
      << server.output() << server.errors();
  // This comes last, when the measurement is over, so that a complaint made during it is seen too.
  EXPECT_EQ("", testing::lumorx_errors(server));
}

// 100 threads of 10000 packets are the largest counts that an announcement may hold, 1000000
// datagrams in all.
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
  // A count that never came stops the test here, so that the dereference below always has a value.
  ASSERT_TRUE(count) << server.output();
  EXPECT_NE(std::string::npos, server.output().find("Expected number of packets - 1000000\n"));
  EXPECT_EQ(1000000, *count);
  EXPECT_EQ("", server.errors());
}

TEST(ClientServerTest, DefaultMeasurementOverIpv6) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, std::to_string(port)}, Output::terminal);
  ASSERT_TRUE(server.read_until("Waiting ...\n", 10s)) << server.output();

  Process client({LUMOTX_PATH, "::1", std::to_string(port)});
  EXPECT_EQ(0, client.wait(60s));
  // The whole output is compared, so a line too many fails as well. It also shows the defaults
  // behind the count below: 10 x 1000 = 10000.
  EXPECT_EQ("IP address of Server - ::1\nUDP port number      - " + std::to_string(port) +
                "\nNumber of threads    - 10\nNumber of packets    - 1000\n",
            client.output());
  EXPECT_EQ("", client.errors());
  EXPECT_EQ(10000, testing::read_received_count(server)) << server.output();
}

TEST(ClientServerTest, OneServerMeasuresClientsOfBothFamilies) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, std::to_string(port)}, Output::terminal);
  ASSERT_TRUE(server.read_until("Waiting ...\n", 10s)) << server.output();
  for (const char* address : {"127.0.0.1", "::1", "127.0.0.1"}) {
    SCOPED_TRACE(address);
    // Marks where this round's output begins. Without it the count of an earlier round, also 1000
    // (4 x 250), would be found at once and prove nothing.
    const std::size_t from = server.output().size();
    Process client({LUMOTX_PATH, address, std::to_string(port), "4", "250"});
    EXPECT_EQ(0, client.wait(60s));
    EXPECT_EQ(1000, testing::read_received_count(server, from)) << server.output();
  }
}

TEST(ClientServerTest, MeasuresWhereTheHostHasNoIpv6) {
  // A network namespace of the test's own with IPv6 turned off on every
  // interface; lumorx and lumotx both run in it.
  const auto prefix = testing::network_namespace_prefix();
  // Making a namespace takes rights that the host may withhold, which is no failure of the
  // programs.
  if (!prefix) GTEST_SKIP() << "no network namespace of the test's own can be made here";
  const std::string port = std::to_string(testing::free_udp_port());
  // The paths go in as arguments, never into the script's text: the build
  // tree's path may hold a space.
  const std::string script =
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin; command -v ip >/dev/null || exit 77; "
      "ip link set lo up || exit 77; "
      "for f in /proc/sys/net/ipv6/conf/*/disable_ipv6; do echo 1 > \"$f\" || exit 77; done; "
      "out=$(mktemp); \"$1\" \"$3\" > \"$out\" & server=$!; "
      "for i in $(seq 100); do grep -q Waiting \"$out\" && break; sleep 0.1; done; "
      "\"$2\" 127.0.0.1 \"$3\" 2 50 >/dev/null; "
      "for i in $(seq 100); do grep -q Received \"$out\" && break; sleep 0.1; done; "
      "kill -TERM $server; wait $server; cat \"$out\"; rm -f \"$out\"";
  // With "sh -c script" the next argument is $0, hence the extra "sh": lumorx becomes $1, lumotx
  // $2 and the port $3.
  std::vector<std::string> command = *prefix;
  command.insert(command.end(), {"/bin/sh", "-c", script, "sh", LUMORX_PATH, LUMOTX_PATH, port});
  Process run(command);
  const std::optional<int> status = run.wait(60s);
  // The script exits with 77 where there is no ip command, where lo cannot be brought up, or where
  // a disable_ipv6 file cannot be written. Otherwise the status is that of its last command, so
  // the verdict on the two programs rests on the output below.
  if (status == 77) GTEST_SKIP() << "IPv6 cannot be turned off in the namespace here";
  EXPECT_EQ(0, status) << run.errors();
  // The client is run with 2 threads of 50 packets, which makes 100.
  EXPECT_NE(std::string::npos, run.output().find("Expected number of packets - 100\n"
                                                 "Received number of packets - 100\n"))
      << run.output() << run.errors();
  // The script prints the server's output after SIGTERM and a wait for its end, so the last line
  // shows that the server stopped in order.
  EXPECT_TRUE(run.output().ends_with("Finish\n")) << run.output();
}

}  // namespace
}  // namespace lumo
