// The traffic class and the addresses of a burst: lumotx --tos, --dscp,
// --source, --ipv4 and --ipv6, lumorx --bind and the classes it records,
// and options in any place, at the real programs on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/address_lookup.h"
#include "tests/command_cases.h"
#include "tests/lumotx_support.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::TestReceiver;

// What `receiver` got of a burst of `count` datagrams and its announcement:
// the classes they carried and the addresses they came from.
struct Seen {
  // A set, so a single element means that all datagrams carried the same class, the announcement
  // included.
  std::set<int> classes;
  std::set<std::string> sources;
  // Counted from what was received, so both a shortfall and a surplus show in the caller's check.
  std::size_t count = 0;
};

Seen seen_by(TestReceiver& receiver, std::size_t count) {
  // stop() comes only after this wait, so datagrams still on their way are not cut off.
  receiver.wait_for(count);
  Seen seen;
  for (const TestReceiver::Received& r : receiver.stop()) {
    seen.classes.insert(r.traffic_class);
    seen.sources.insert(r.source);
    ++seen.count;
  }
  return seen;
}

TEST(ClientClassTest, EveryDatagramCarriesTheClassAsked) {
  struct Case {
    std::vector<std::string> options;
    const char* address;
    int tos;
  };
  // The DSCP is the upper six bits of the class byte: EF is 46, and 46 << 2 = 184 = 0xb8, so the
  // first three cases ask for the same class in three ways. Without an option the class is 0.
  const Case cases[] = {
      {{"--tos=0xb8"}, "127.0.0.1", 0xb8},
      {{"--dscp=EF"}, "127.0.0.1", 0xb8},
      {{"--tos=184"}, "::1", 0xb8},
      {{"--dscp=af41"}, "::1", 34 << 2},
      {{}, "127.0.0.1", 0},
      {{}, "::1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + (c.options.empty() ? "" : " " + c.options[0]));
    TestReceiver receiver(true);
    std::vector<std::string> command = {LUMOTX_PATH};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.insert(command.end(), {c.address, std::to_string(receiver.port()), "3", "20"});
    Process client(command);
    EXPECT_EQ(0, client.wait(60s)) << client.errors();
    // 3 threads of 20 packets make 60 datagrams, and the announcement makes 61.
    const Seen seen = seen_by(receiver, 61);
    EXPECT_EQ(61u, seen.count);
    // Comparing whole sets also fails when just one datagram, such as the announcement, went out
    // with another class.
    EXPECT_EQ(std::set<int>{c.tos}, seen.classes);
  }
}

TEST(ClientClassTest, LumorxCountsTheDatagramsByTheClassTheyArrivedWith) {
  testing::TemporaryDirectory directory;
  const std::string results = directory.path() + "/results.jsonl";
  const std::uint16_t port = testing::free_udp_port();
  // --reply sends the result back, which the clients below wait for with --wait. So the second
  // burst starts only after the first is counted, and each gets a record of its own.
  Process server(
      {LUMORX_PATH, "--reply", "--idle=1", "--results=" + results, std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  // The second run needs an option that leaves the class alone, and --ipv4 does so for an IPv4
  // address.
  for (const char* options : {"--dscp=EF", "--ipv4"}) {
    Process client({LUMOTX_PATH, "--wait", options, "127.0.0.1", std::to_string(port), "2", "50"});
    EXPECT_EQ(0, client.wait(60s)) << client.errors();
  }
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  const std::string text = testing::read_file(results);
  // Each burst is one line of JSON: the first line is the EF burst, the rest the plain one. A
  // third record would make the second parse fail.
  const std::size_t line_end = text.find('\n');
  ASSERT_NE(std::string::npos, line_end) << text;
  // The key is the whole class byte in decimal, 0xb8 = 184, and the count is 2 * 50 datagrams
  // without the announcement.
  EXPECT_EQ(nlohmann::json::parse(R"({"184": 100})"),
            nlohmann::json::parse(text.substr(0, line_end))["by_traffic_class"]);
  EXPECT_EQ(nlohmann::json::parse(R"({"0": 100})"),
            nlohmann::json::parse(text.substr(line_end + 1))["by_traffic_class"]);
}

// The classes are read only for an output that counts them; the loss map
// alone is one.
TEST(ClientClassTest, TheLossMapAloneNamesTheClassTheDatagramsArrivedWith) {
  testing::TemporaryDirectory directory;
  const std::string map = directory.path() + "/map.svg";
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, "--reply", "--idle=1", "--loss-map=" + map, std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  Process client(
      {LUMOTX_PATH, "--wait", "--dscp=EF", "127.0.0.1", std::to_string(port), "2", "50"});
  EXPECT_EQ(0, client.wait(60s)) << client.errors();
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  // The title gives the class byte in hexadecimal and its upper six bits as the DSCP: 0xb8 >> 2 =
  // 46.
  EXPECT_NE(std::string::npos,
            testing::read_file(map).find(", traffic class 0xb8 (DSCP 46, EF)</title>"))
      << testing::read_file(map);
}

TEST(ClientClassTest, TheBurstLeavesFromTheSourceAsked) {
  TestReceiver receiver;
  Process client(
      {LUMOTX_PATH, "127.0.0.1", std::to_string(receiver.port()), "--source=127.0.0.3", "2", "10"});
  EXPECT_EQ(0, client.wait(60s)) << client.errors();
  // 2 * 10 datagrams and the announcement.
  const Seen seen = seen_by(receiver, 21);
  EXPECT_EQ(21u, seen.count);
  EXPECT_EQ(std::set<std::string>{"127.0.0.3"}, seen.sources);
}

TEST(ClientClassTest, LumorxBoundToOneAddressCountsOnlyWhatComesToIt) {
  struct Case {
    const char* bind;
    const char* other;
  };
  // A v4-mapped address listens on the IPv4 address it names.
  for (const Case& c : {Case{"127.0.0.2", "127.0.0.1"}, Case{"::1", "127.0.0.1"},
                        Case{"::ffff:127.0.0.2", "127.0.0.1"}}) {
    SCOPED_TRACE(c.bind);
    const std::uint16_t port = testing::free_udp_port();
    Process server({LUMORX_PATH, "--reply", "--idle=1", "--bind=" + std::string(c.bind),
                    std::to_string(port)});
    ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
    // This client goes to the same port at an address the server is not bound to. No result can
    // come, so it gives up after its two seconds with status 3.
    Process elsewhere({LUMOTX_PATH, "--wait=2", c.other, std::to_string(port), "1", "5"});
    EXPECT_EQ(3, elsewhere.wait(60s)) << "nothing listens at " << c.other;
    // The same server then has to answer at its own address, which shows that the failure before
    // was due to the address. The mapped form is given to the client too.
    Process there({LUMOTX_PATH, "--wait", c.bind, std::to_string(port), "1", "5"});
    EXPECT_EQ(0, there.wait(60s)) << there.errors();
    EXPECT_NE(std::string::npos, there.output().find("Received number of packets - 5\n"));
    server.signal(SIGTERM);
    EXPECT_EQ(0, server.wait());
    // One measurement in the whole output: the burst sent elsewhere never reached the server.
    EXPECT_EQ(1u, testing::count_of(server.output(), "Expected number of packets"))
        << server.output();
  }
}

TEST(ClientClassTest, Ipv6OnlyReachesTheServerOnIpv6) {
  SocketAddress found;
  // Not every host gives localhost an IPv6 address, and without one the --ipv6 run could not find
  // the server.
  if (!resolve_address("localhost", found, AF_INET6)) {
    GTEST_SKIP() << "localhost has no IPv6 address here";
  }
  const std::uint16_t port = testing::free_udp_port();
  // The server listens on ::1 alone, so whether a client gets a result tells which address it
  // chose for the name.
  Process server({LUMORX_PATH, "--reply", "--idle=1", "--bind=::1", std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  Process ipv6({LUMOTX_PATH, "--wait", "--ipv6", "localhost", std::to_string(port), "1", "5"});
  EXPECT_EQ(0, ipv6.wait(60s)) << ipv6.errors();
  EXPECT_TRUE(ipv6.output().starts_with("IP address of Server - ::1\n")) << ipv6.output();
  Process ipv4({LUMOTX_PATH, "--wait=2", "--ipv4", "localhost", std::to_string(port), "1", "5"});
  // The same name and port with --ipv4 lead to an address where nothing answers, hence status 3.
  EXPECT_EQ(3, ipv4.wait(60s)) << ipv4.errors();
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
}

TEST(ClientClassTest, WhatTheSystemRefusesStopsTheRunBeforeItSends) {
  const std::vector<testing::CommandCase> cases = {
      {{"--source=192.0.2.1", "127.0.0.1", "9", "1", "1"},
       1,
       testing::report("127.0.0.1", 9, 1, 1),
       "lumotx: cannot send from 192.0.2.1: Cannot assign requested address\n"},
      {{"--source=::1", "127.0.0.1", "9", "1", "1"},
       1,
       "",
       "lumotx: cannot send from ::1: it has no IPv4 address, as the server has\n"},
      {{"--ipv6", "127.0.0.1", "9"}, 1, "Unknown IP address 127.0.0.1\n", ""},
      {{"--ipv4", "::1", "9"}, 1, "Unknown IP address ::1\n", ""},
  };
  testing::expect_commands(testing::LUMOTX, cases);
  // lumorx would listen on the IPv4 address inside a mapped one, which contradicts --ipv6, so it
  // refuses the pair instead of choosing one of them.
  testing::expect_commands(
      LUMORX_PATH,
      {{{"--ipv6", "--bind=::ffff:127.0.0.1", "9"},
        1,
        "",
        "lumorx: cannot listen on ::ffff:127.0.0.1: a v4-mapped address names an IPv4 one, which "
        "--ipv6 leaves out: give --ipv4, or neither\n"}});
}

}  // namespace
}  // namespace lumo
