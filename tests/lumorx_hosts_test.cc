// Whose datagrams count: the announcer recorded, other hosts' datagrams
// named or rejected, and announcements from hosts outside --allow ignored,
// at the real lumorx on loopback; and a phase of two readers that another
// host's datagrams crowd ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/command_cases.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;

const std::string LUMORX = LUMORX_PATH;

// A sender bound to one local address.
UdpSocket sender_from(const char* address) {
  UdpSocket socket;
  in_addr local{};
  inet_pton(AF_INET, address, &local);
  EXPECT_TRUE(testing::succeeded(socket.bind(0, local.s_addr))) << address;
  return socket;
}

// lumorx with `options` and its results in a file, started once it waits.
struct Server {
  // The command line is built around the caller's options: the program goes in front and the port
  // comes last. A constructor cannot use ASSERT_TRUE, which returns a value-less failure from the
  // function, so a server that does not start is recorded as a failure and the test runs on.
  explicit Server(std::vector<std::string> options) {
    options.insert(options.begin(), LUMORX);
    options.push_back("--idle=1");
    options.push_back("--results=" + results);
    options.push_back(std::to_string(port));
    process = std::make_unique<Process>(options);
    EXPECT_TRUE(process->read_until(testing::lumorx_startup_lines(port), 10s)) << process->errors();
  }
  // The results of the measurements so far, once `count` are there.
  std::vector<nlohmann::json> measured(std::size_t count) {
    const std::string text = testing::read_lines(results, count);
    std::vector<nlohmann::json> lines;
    // Only text closed by a newline is parsed, so an unfinished last line is left out. With
    // "{}\n{}\n", `at` goes 0, 3, 6 and the search from 6 finds nothing. Empty text gives an empty
    // vector, which is why the tests assert the size before they touch lines[0].
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    }
    return lines;
  }
  // The order of these members matters: `results` is built from directory.path(), and both it and
  // `port` must be set before the constructor body puts them on the command line. Destruction runs
  // backwards, so the process handle goes before the directory that holds its results.
  testing::TemporaryDirectory directory;
  std::string results = directory.path() + "/results.jsonl";
  std::uint16_t port = testing::free_udp_port();
  std::unique_ptr<Process> process;
};

// One reader, and two (where the processors allow), where each sender
// thread's datagrams (and so each host's here) meet a reader of their own.
const std::vector<std::vector<std::string>> READERS = {
    {}, {std::thread::hardware_concurrency() > 1 ? "--readers=2" : "--readers=1"}};

// Two hosts share one announced measurement, and every combination of reader count and
// --only-announcer gets a fresh server, so the first results line belongs to that combination
// alone.
TEST(LumorxHostsTest, AnotherHostsDatagramsAreNamedOrRejected) {
  for (const auto& readers : READERS) {
    for (const bool only_announcer : {false, true}) {
      // The default entry of READERS is an empty vector, on which front() must not be called.
      SCOPED_TRACE(std::string(only_announcer ? "--only-announcer" : "by default") +
                   (readers.empty() ? "" : " " + readers.front()));
      std::vector<std::string> options = readers;
      if (only_announcer) options.emplace_back("--only-announcer");
      Server server(options);
      const sockaddr_in to = testing::loopback(server.port);
      UdpSocket announcer = sender_from("127.0.0.1");
      UdpSocket other = sender_from("127.0.0.2");
      // Two threads of five packets make ten expected datagrams. The announcement goes first
      // because test datagrams count only within a phase; the announcer then sends all of thread 0
      // and the other host all of thread 1, so no datagram is a duplicate.
      ASSERT_TRUE(testing::succeeded(announcer.send(fill_announcement({2, 5}), to)));
      for (int packet = 0; packet < 5; ++packet) {
        ASSERT_TRUE(testing::succeeded(announcer.send(testing::test_datagram(0, packet), to)));
        ASSERT_TRUE(testing::succeeded(other.send(testing::test_datagram(1, packet), to)));
      }
      const std::vector<nlohmann::json> lines = server.measured(1);
      ASSERT_EQ(1u, lines.size());
      const nlohmann::json& line = lines[0];
      EXPECT_EQ("127.0.0.1", line["announcer"]["address"]);
      EXPECT_EQ(announcer.local_port(), line["announcer"]["port"]);
      // Both modes report the other host's five datagrams here; the option changes only whether
      // they go into "received" or "rejected". The next field counts addresses, not datagrams,
      // hence 1.
      EXPECT_EQ(5, line["from_other_hosts"]);
      EXPECT_EQ(1, line["other_hosts"]);
      EXPECT_EQ(only_announcer ? 5 : 10, line["received"]);
      EXPECT_EQ(only_announcer ? 5 : 0, line["rejected"]);
      const std::string note = only_announcer
                                   ? "Note: 5 test datagrams came from 1 address other than the "
                                     "announcer's, and were rejected\n"
                                   : "Note: 5 test datagrams came from 1 address other than the "
                                     "announcer's, and are counted\n";
      EXPECT_TRUE(server.process->read_errors_until(note, 10s)) << server.process->errors();
      server.process->signal(SIGTERM);
      EXPECT_EQ(0, server.process->wait());
    }
  }
}

// The two announcements differ in size, three packets against two, so "expected" tells which of
// them started the phase.
TEST(LumorxHostsTest, AnnouncementsFromHostsOutsideTheAllowListStartNothing) {
  struct Case {
    const char* allow;
    const char* refused;
    const char* allowed;
  };
  for (const auto& readers : READERS) {
    for (const Case& c : {Case{"127.0.0.2", "127.0.0.1", "127.0.0.2"},
                          Case{"127.0.0.0/31", "127.0.0.2", "127.0.0.1"}}) {
      SCOPED_TRACE(std::string(c.allow) + (readers.empty() ? "" : " " + readers.front()));
      std::vector<std::string> options = readers;
      options.push_back("--allow=" + std::string(c.allow));
      Server server(options);
      const sockaddr_in to = testing::loopback(server.port);
      UdpSocket refused = sender_from(c.refused);
      UdpSocket allowed = sender_from(c.allowed);
      ASSERT_TRUE(testing::succeeded(refused.send(fill_announcement({1, 3}), to)));
      for (int packet = 0; packet < 3; ++packet) {
        ASSERT_TRUE(testing::succeeded(refused.send(testing::test_datagram(0, packet), to)));
      }
      // The refused host's datagrams must be read before a phase opens. With two readers they may
      // wait in another queue than the allowed announcement, and any read after it would add to
      // "ignored".
      ASSERT_TRUE(testing::wait_until_drained(server.port));
      ASSERT_TRUE(testing::succeeded(allowed.send(fill_announcement({1, 2}), to)));
      // Sent ahead of the allowed host's two datagrams, so that the phase is still short of its
      // count when this one arrives. It carries the same thread and packet as one of theirs, so
      // "received" alone would not show whether it was taken.
      ASSERT_TRUE(testing::succeeded(refused.send(testing::test_datagram(0, 0), to)));
      for (int packet = 0; packet < 2; ++packet) {
        ASSERT_TRUE(testing::succeeded(allowed.send(testing::test_datagram(0, packet), to)));
      }
      const std::vector<nlohmann::json> lines = server.measured(1);
      ASSERT_EQ(1u, lines.size()) << "only the allowed host's announcement starts a phase";
      EXPECT_EQ(c.allowed, lines[0]["announcer"]["address"]);
      EXPECT_EQ(2, lines[0]["expected"]);
      EXPECT_EQ(2, lines[0]["received"]);
      // The refused announcement, and the refused host's test datagram in the phase.
      EXPECT_EQ(2, lines[0]["ignored"]);
      server.process->signal(SIGTERM);
      EXPECT_EQ(0, server.process->wait());
    }
  }
}

TEST(LumorxHostsTest, APhaseWhoseLastIterationsMeetATrainEnds) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: one reader only";
  // 2 x 50 announced; 95 datagrams from another host that fail the checks,
  // each an iteration of reader 0 (the low byte of the thread field is 0);
  // then, queued together while lumorx is held, a train of 10 and one
  // datagram of thread 1 (reader 1): more than the 5 iterations left.
  Server server({"--readers=2"});
  const sockaddr_in to = testing::loopback(server.port);
  UdpSocket announcer = sender_from("127.0.0.1");
  UdpSocket other = sender_from("127.0.0.2");
  std::vector<std::uint8_t> train;
  for (int packet = 0; packet < 10; ++packet) {
    const Datagram datagram = testing::test_datagram(1, packet);
    train.insert(train.end(), datagram.begin(), datagram.end());
  }
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    // The announcement goes to reader 0 too (its thread count is 2), ahead
    // of the datagrams of the other host.
    ASSERT_TRUE(testing::succeeded(announcer.send(fill_announcement({2, 50}), to)));
    for (int i = 0; i < 95; ++i) ASSERT_TRUE(testing::succeeded(other.send(Datagram{}, to)));
    ASSERT_TRUE(testing::wait_until_drained(server.port));
    server.process->signal(SIGSTOP);
    ASSERT_TRUE(server.process->wait_until_stopped());
    ASSERT_TRUE(testing::send_train(announcer, train, DATAGRAM_SIZE, to));
    ASSERT_TRUE(testing::succeeded(announcer.send(testing::test_datagram(1, 10), to)));
    server.process->signal(SIGCONT);
    // The phase ends by itself, its iterations taken: the train takes what
    // reader 1 holds, and the rest lies beyond the phase.
    ASSERT_TRUE(server.process->read_until(
        "Expected number of packets - 100\nReceived number of packets - 5\n", 5s))
        << server.process->output();
    const std::vector<nlohmann::json> lines = server.measured(run + 1);
    ASSERT_EQ(static_cast<std::size_t>(run + 1), lines.size());
    EXPECT_EQ(95, lines.back()["rejected"]);
    EXPECT_EQ(0, lines.back()["timeouts"]);
  }
  server.process->signal(SIGTERM);
  EXPECT_EQ(0, server.process->wait());
}

// A measurement of one datagram from ::1: the results' line of it.
std::vector<nlohmann::json> measured_from_ipv6(Server& server) {
  UdpSocket sender(AF_INET6);
  const sockaddr_in6 to = ipv6_socket_address(in6addr_loopback, server.port);
  EXPECT_TRUE(testing::succeeded(sender.send(fill_announcement({1, 1}), to)));
  EXPECT_TRUE(testing::succeeded(sender.send(testing::test_datagram(0, 0), to)));
  return server.measured(1);
}

TEST(LumorxHostsTest, Ipv6PrefixesAndBadPrefixes) {
  {
    Server server({"--allow=::1/128"});
    const std::vector<nlohmann::json> lines = measured_from_ipv6(server);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("::1", lines[0]["announcer"]["address"]);
    server.process->signal(SIGTERM);
    EXPECT_EQ(0, server.process->wait());
  }
  {
    // An IPv6 prefix, however short, names no IPv4 host.
    Server server({"--allow=::/80"});
    UdpSocket ipv4 = sender_from("127.0.0.1");
    const sockaddr_in to4 = testing::loopback(server.port);
    ASSERT_TRUE(testing::succeeded(ipv4.send(fill_announcement({1, 1}), to4)));
    ASSERT_TRUE(testing::succeeded(ipv4.send(testing::test_datagram(0, 0), to4)));
    ASSERT_TRUE(testing::wait_until_drained(server.port));
    const std::vector<nlohmann::json> lines = measured_from_ipv6(server);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("::1", lines[0]["announcer"]["address"]);
    EXPECT_EQ(1, lines[0]["ignored"]) << "the IPv4 host's announcement";
    server.process->signal(SIGTERM);
    EXPECT_EQ(0, server.process->wait());
  }
  std::vector<testing::CommandCase> cases;
  for (const char* prefix : {"10.0.0.0/33", "::/129", "host.example", "10.0.0.0/", ""}) {
    cases.push_back({{"--allow=" + std::string(prefix), "5001"},
                     2,
                     "",
                     "lumorx: --allow takes an IPv4 or IPv6 prefix (10.0.0.0/8, ::1/128) or "
                     "address, not '" +
                         std::string(prefix) + "'\n"});
  }
  // Prefixes that mean something else than they seem are refused with why.
  cases.push_back(
      {{"--allow=10.0.0.1/8", "5001"},
       2,
       "",
       "lumorx: --allow=10.0.0.1/8 is refused: it has host bits set beyond its length\n"});
  cases.push_back({{"--allow=10.0.0.0/08", "5001"},
                   2,
                   "",
                   "lumorx: --allow=10.0.0.0/08 is refused: its length 08 has a leading zero: give "
                   "/8\n"});
  cases.push_back({{"--allow=::ffff:192.168.0.0/16", "5001"},
                   2,
                   "",
                   "lumorx: --allow=::ffff:192.168.0.0/16 is refused: a v4-mapped prefix shorter "
                   "than /96 takes in every IPv4 host; give an IPv4 prefix (a.b.c.d/n for "
                   "::ffff:a.b.c.d/(96+n))\n"});
  cases.push_back({{"--allow=010.0.0.0/8", "5001"},
                   2,
                   "",
                   "lumorx: --allow=010.0.0.0/8 is refused: its address 010.0.0.0 has a number "
                   "with a leading zero, which some systems read as octal: give each number "
                   "without one\n"});
  // An argument echoed back cannot break the line.
  cases.push_back({{"--allow=1\n2", "5001"},
                   2,
                   "",
                   "lumorx: --allow takes an IPv4 or IPv6 prefix (10.0.0.0/8, ::1/128) or "
                   "address, not '1\\n2'\n"});
  testing::expect_commands(LUMORX, cases);
}

}  // namespace
}  // namespace lumo
