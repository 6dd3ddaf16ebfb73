// The real lumotx, against a test receiver on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/datagram.h"
#include "tests/command_cases.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::TestReceiver;

const std::string LUMOTX = LUMOTX_PATH;

std::string report(const std::string& address, int port, int threads, int packets) {
  return "IP address of Server - " + address + "\nUDP port number      - " + std::to_string(port) +
         "\nNumber of threads    - " + std::to_string(threads) + "\nNumber of packets    - " +
         std::to_string(packets) + "\n";
}

const char* const USAGE =
    "lumotx - Lumo Measuring Client\n\n"
    "Syntax:\n"
    "  lumotx <Address> <Port> [Threads] [Packets]\n\n"
    "Here:\n"
    "  Address - Host name or IP address of Server.\n"
    "  Port    - Server's UDP port number.\n"
    "  Threads - Number of threads sending UDP packets.\n"
    "            Valid range is 1 to 100 (by default is 10).\n"
    "  Packets - Each thread sends number of packets.\n"
    "            Valid range is 1 to 10000 (by default is 1000).\n";

// Runs lumotx in a new network namespace of its own, where nothing is
// reachable; nothing where the test may not make one.
std::unique_ptr<Process> run_isolated(const std::vector<std::string>& arguments) {
  const std::optional<std::vector<std::string>> prefix = testing::network_namespace_prefix();
  if (!prefix) return nullptr;
  std::vector<std::string> command = *prefix;
  command.insert(command.end(), arguments.begin(), arguments.end());
  return std::make_unique<Process>(command);
}

constexpr const char* NO_NAMESPACE =
    "no network namespace of the test's own can be made here (unshare -n, unshare -r -n)";

// Checks that a measurement of `threads` x `packets` arrived complete: the
// announcement first, then every pair exactly once and nothing else, each
// thread from one port of its own.
void expect_complete_burst(TestReceiver& receiver, int threads, int packets) {
  const std::size_t expected = 1 + static_cast<std::size_t>(threads) * packets;
  receiver.wait_for(expected);
  const auto dropped = receiver.dropped();
  const std::vector<TestReceiver::Received>& received = receiver.stop();
  if (dropped != 0) {
    // What the host's own queue dropped, a datagram or a whole train at a
    // time, is not the client's doing, and leaves nothing to check whole.
    GTEST_SKIP() << "this host's receive queue dropped " << dropped
                 << " times: raise net.core.rmem_max, or run as root";
  }
  ASSERT_EQ(expected, received.size());

  ASSERT_FALSE(received.empty());
  EXPECT_EQ(24, received[0].length);
  EXPECT_EQ(fill_announcement({threads, packets}), received[0].datagram);

  std::vector<bool> seen(static_cast<std::size_t>(threads) * packets);
  struct Span {
    std::uint16_t port;
    std::size_t first;
    std::size_t last;
  };
  std::map<int, Span> spans;
  for (std::size_t i = 1; i < received.size(); ++i) {
    const TestReceiver::Received& r = received[i];
    const auto message = check_test_message(r.length, r.datagram, {threads, packets});
    ASSERT_TRUE(message) << "datagram " << i << " is not a test datagram of the burst";
    EXPECT_EQ(fill_test_message(message->thread), [&] {
      Datagram renumbered = r.datagram;
      set_packet(renumbered, 0);
      return renumbered;
    }());
    const std::size_t index = static_cast<std::size_t>(message->thread) * packets + message->packet;
    ASSERT_FALSE(seen[index]) << "thread " << message->thread << " packet " << message->packet
                              << " arrived twice";
    seen[index] = true;
    auto [span, fresh] = spans.try_emplace(message->thread, Span{r.source_port, i, i});
    if (!fresh) {
      ASSERT_EQ(span->second.port, r.source_port) << "thread " << message->thread;
      span->second.last = i;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(threads), spans.size());
  // Two threads may share a port only when one closed its socket before the
  // other opened its own.
  for (auto a = spans.begin(); a != spans.end(); ++a) {
    for (auto b = std::next(a); b != spans.end(); ++b) {
      if (a->second.port != b->second.port) continue;
      EXPECT_TRUE(a->second.last < b->second.first || b->second.last < a->second.first)
          << "threads " << a->first << " and " << b->first << " sent from one socket";
    }
  }
}

struct BurstCase {
  std::vector<std::string> counts;
  int threads;
  int packets;
};

TEST(ClientTest, SendsTheAnnouncedBurstFromOneSocketPerThread) {
  const std::vector<BurstCase> cases = {
      {{}, 10, 1000},
      {{"100", "10"}, 100, 10},
      {{"1", "10000"}, 1, 10000},
      {{"3", "1"}, 3, 1},
  };
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " x " + std::to_string(c.packets));
    TestReceiver receiver;
    std::vector<std::string> arguments = {LUMOTX, "127.0.0.1", std::to_string(receiver.port())};
    arguments.insert(arguments.end(), c.counts.begin(), c.counts.end());
    Process client(arguments);
    EXPECT_EQ(0, client.wait(60s));
    EXPECT_EQ(report("127.0.0.1", receiver.port(), c.threads, c.packets), client.output());
    EXPECT_EQ("", client.errors());
    expect_complete_burst(receiver, c.threads, c.packets);
  }
}

TEST(ClientTest, AllHundredThreadsOfTenThousand) {
  TestReceiver receiver;
  Process client({LUMOTX, "127.0.0.1", std::to_string(receiver.port()), "100", "10000"});
  EXPECT_EQ(0, client.wait(120s));
  EXPECT_EQ("", client.errors());
  expect_complete_burst(receiver, 100, 10000);
}

struct CorrectionCase {
  std::vector<std::string> arguments;  // after the address
  int threads;
  int packets;
};

TEST(ClientTest, CorrectsCountsAndReducesThePort) {
  TestReceiver receiver;
  const int port = receiver.port();
  const std::string p = std::to_string(port);
  const std::vector<CorrectionCase> cases = {
      {{p, "0"}, 10, 1000},
      {{p, "101"}, 10, 1000},
      {{p, "-3"}, 10, 1000},
      {{p, "abc"}, 10, 1000},
      {{p, "1"}, 1, 1000},
      {{p, "100", "1"}, 100, 1},
      {{p, "1", "0"}, 1, 1000},
      {{p, "1", "10001"}, 1, 1000},
      {{p, "1", "-1"}, 1, 1000},
      {{p, "1", "20000"}, 1, 1000},
      {{p, "1", "1"}, 1, 1},
      {{p, "1", "10000"}, 1, 10000},
      {{p, "2", "3", "fifth", "sixth"}, 2, 3},
      {{std::to_string(port + 65536), "1", "1"}, 1, 1},
      {{std::to_string(port - 65536), "1", "1"}, 1, 1},
  };
  std::size_t arrived = 0;
  for (const CorrectionCase& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> arguments = {LUMOTX, "127.0.0.1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Process client(arguments);
    EXPECT_EQ(0, client.wait(60s));
    EXPECT_EQ(report("127.0.0.1", port, c.threads, c.packets), client.output());
    arrived += 1 + static_cast<std::size_t>(c.threads) * c.packets;
    receiver.wait_for(arrived);
  }
  const auto dropped = receiver.dropped();
  const std::vector<TestReceiver::Received>& received = receiver.stop();
  if (dropped != 0) GTEST_SKIP() << "this host's receive queue dropped " << dropped << " times";
  ASSERT_EQ(arrived, received.size());
  // Each run's announcement carries the settled counts.
  std::size_t at = 0;
  for (const CorrectionCase& c : cases) {
    EXPECT_EQ(fill_announcement({c.threads, c.packets}), received[at].datagram);
    at += 1 + static_cast<std::size_t>(c.threads) * c.packets;
  }
}

TEST(ClientTest, PortsOutOfRangeAreReported) {
  struct PortCase {
    const char* argument;
    int port;
  };
  for (const PortCase& c : {PortCase{"65537", 1}, PortCase{"-1", 65535}}) {
    SCOPED_TRACE(c.argument);
    // Sent nowhere but into a namespace of the test's own, where nothing listens.
    const auto client = run_isolated({LUMOTX, "127.0.0.1", c.argument, "1", "1"});
    if (!client) GTEST_SKIP() << NO_NAMESPACE;
    client->wait(60s);
    EXPECT_EQ(report("127.0.0.1", c.port, 1, 1), client->output());
  }
}

TEST(ClientTest, PortThatReadsAsZeroIsRefusedBeforeAnythingIsSent) {
  TestReceiver receiver;
  for (const char* port : {"0", "abc", "65536"}) {
    SCOPED_TRACE(port);
    Process client({LUMOTX, "127.0.0.1", port, "1", "1"});
    EXPECT_EQ(2, client.wait());
    EXPECT_EQ("", client.output());
    EXPECT_EQ(
        "lumotx: port '" + std::string(port) + "' reads as 0, and no client can send to port 0\n",
        client.errors());
  }
  // Not even the name is looked up: the refusal comes first.
  Process unknown({LUMOTX, "no-such-host.invalid", "0"});
  EXPECT_EQ(2, unknown.wait());
  EXPECT_EQ("", unknown.output());
}

TEST(ClientTest, HelpVersionAndUnknownOptions) {
  const std::string options =
      "\nOptions:\n"
      "  --wait[=SECONDS]    After the burst, wait for lumorx's result (it\n"
      "                      runs with --reply) for 30 s, or SECONDS, and\n"
      "                      print its counts and the loss.\n"
      "  -h, --help          Show this screen and exit.\n"
      "  --version           Show the version and exit.\n"
      "\nOptions come before the other arguments.\n";
  std::vector<testing::CommandCase> cases = {
      {{"--help"}, 0, USAGE + options, ""},
      {{"-h"}, 0, USAGE + options, ""},
      {{"-h", "127.0.0.1", "9"}, 0, USAGE + options, ""},
      {{"--version"}, 0, "lumotx " LUMO_VERSION "\n", ""},
      {{"--threads=5", "127.0.0.1", "9"},
       2,
       "",
       "lumotx: unknown option '--threads=5' (see --help)\n"},
  };
  for (const char* wait : {"0", "-1", "+5", "abc", "1.5"}) {
    cases.push_back({{"--wait=" + std::string(wait), "127.0.0.1", "9"},
                     2,
                     "",
                     "lumotx: --wait takes a whole number of seconds, 1 or more, not '" +
                         std::string(wait) + "'\n"});
  }
  testing::expect_commands(LUMOTX, cases);
}

TEST(ClientTest, UsageScreenWithTooFewArguments) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{LUMOTX}, std::vector<std::string>{LUMOTX, "127.0.0.1"}}) {
    SCOPED_TRACE(arguments.size());
    Process client(arguments);
    EXPECT_EQ(2, client.wait());
    EXPECT_EQ(USAGE, client.output());
    EXPECT_EQ("", client.errors());
  }
}

TEST(ClientTest, AddressesResolve) {
  TestReceiver receiver(true);
  const std::string port = std::to_string(receiver.port());
  struct AddressCase {
    const char* address;
    const char* shown;
  };
  std::size_t sent = 0;
  for (const AddressCase& c :
       {AddressCase{"127.0.0.1", "127.0.0.1"}, AddressCase{"127.1", "127.0.0.1"},
        AddressCase{"::1", "::1"}, AddressCase{"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        AddressCase{"localhost", "127.0.0.1"}}) {
    SCOPED_TRACE(c.address);
    Process client({LUMOTX, c.address, port, "1", "3"});
    EXPECT_EQ(0, client.wait());
    EXPECT_EQ(report(c.shown, receiver.port(), 1, 3), client.output());
    EXPECT_EQ("", client.errors());
    sent += 4;
  }
  receiver.wait_for(sent);
  EXPECT_EQ(sent, receiver.stop().size()) << "every family reached the receiver";
}

TEST(ClientTest, NameWithOnlyAnIpv6AddressUsesIt) {
  // A hosts file of the test's own, in a mount namespace of its own.
  char directory[] = "/tmp/lumotx_hosts_XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  const std::string hosts = std::string(directory) + "/hosts";
  std::FILE* file = std::fopen(hosts.c_str(), "w");
  ASSERT_NE(nullptr, file);
  std::fputs("::1 lumo-only-six\n127.0.0.1 lumo-both\n::1 lumo-both\n", file);
  std::fclose(file);
  ::chmod(directory, 0755);
  ::chmod(hosts.c_str(), 0644);
  TestReceiver receiver(true);
  const std::string port = std::to_string(receiver.port());
  for (const char* name : {"lumo-only-six", "lumo-both"}) {
    SCOPED_TRACE(name);
    // The paths go in as arguments, never into a script's text: the build
    // tree's path may hold a space.
    const std::string script = "mount --bind \"$1\" /etc/hosts && exec \"$2\" \"$3\" \"$4\" 1 1";
    std::unique_ptr<Process> client;
    for (const std::vector<std::string>& unshare :
         {std::vector<std::string>{"/usr/bin/unshare", "-m"},
          std::vector<std::string>{"/usr/bin/unshare", "-r", "-m"}}) {
      std::vector<std::string> probe = unshare;
      probe.insert(probe.end(), {"/bin/sh", "-c", "mount --bind /dev/null /dev/null"});
      if (Process(probe).wait() != 0) continue;
      std::vector<std::string> command = unshare;
      command.insert(command.end(), {"/bin/sh", "-c", script, "sh", hosts, LUMOTX, name, port});
      client = std::make_unique<Process>(command);
      break;
    }
    if (!client) GTEST_SKIP() << "no mount namespace of the test's own can be made here";
    EXPECT_EQ(0, client->wait());
    EXPECT_EQ(report(std::string(name) == "lumo-both" ? "127.0.0.1" : "::1", receiver.port(), 1, 1),
              client->output())
        << client->errors();
  }
  ::unlink(hosts.c_str());
  ::rmdir(directory);
}

TEST(ClientTest, UnknownAddressSendsNothing) {
  // The name lookup stays inside a namespace of the test's own.
  const auto client = run_isolated({LUMOTX, "no-such-host.invalid", "9", "x", "y"});
  if (!client) GTEST_SKIP() << NO_NAMESPACE;
  EXPECT_EQ(1, client->wait(60s));
  EXPECT_EQ("Unknown IP address no-such-host.invalid\n", client->output());
  EXPECT_EQ("", client->errors());
}

TEST(ClientTest, FailedSendsAreReported) {
  // A new namespace's loopback is down: every send fails.
  struct FailureCase {
    const char* address;
    const char* reason;
  };
  for (const FailureCase& c : {FailureCase{"127.0.0.1", "Network is unreachable"},
                               FailureCase{"::1", "Cannot assign requested address"}}) {
    SCOPED_TRACE(c.address);
    const auto client = run_isolated({LUMOTX, c.address, "9", "4", "25"});
    if (!client) GTEST_SKIP() << NO_NAMESPACE;
    EXPECT_EQ(1, client->wait(60s));
    EXPECT_EQ(report(c.address, 9, 4, 25), client->output());
    EXPECT_EQ(std::string("lumotx: 101 of 101 datagrams could not be sent: ") + c.reason + "\n",
              client->errors());
  }
}

TEST(ClientTest, ThreadsThatDidNotStartAreReported) {
#if defined(LUMO_SANITIZED)
  GTEST_SKIP() << "a sanitized program needs more address space than the limit leaves";
#endif
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit here";
  // Less address space than 100 stacks need: the first limit under which some
  // of the threads start and some do not.
  for (int megabytes = 4; megabytes <= 64; megabytes += 2) {
    TestReceiver receiver;
    Process client({"/usr/bin/prlimit", "--as=" + std::to_string(megabytes << 20), "--", LUMOTX,
                    "127.0.0.1", std::to_string(receiver.port()), "100", "10"});
    const std::optional<int> status = client.wait(60s);
    int not_started = 0;
    int unsent = 0;
    if (std::sscanf(client.errors().c_str(),
                    "lumotx: %d of 1001 datagrams could not be sent, %d of 100 threads did not "
                    "start: Resource temporarily unavailable\n",
                    &unsent, &not_started) != 2) {
      continue;
    }
    SCOPED_TRACE(std::to_string(megabytes) + " MiB");
    EXPECT_EQ(1, status);
    EXPECT_EQ(report("127.0.0.1", receiver.port(), 100, 10), client.output());
    EXPECT_EQ(10 * not_started, unsent);
    // Every thread that started sent its whole share.
    receiver.wait_for(1001 - unsent);
    std::map<int, int> per_thread;
    for (const TestReceiver::Received& r : receiver.stop()) {
      if (const auto message = check_test_message(r.length, r.datagram, {100, 10})) {
        ++per_thread[message->thread];
      }
    }
    EXPECT_EQ(static_cast<std::size_t>(100 - not_started), per_thread.size());
    for (const auto& [thread, count] : per_thread) EXPECT_EQ(10, count) << "thread " << thread;
    return;
  }
  GTEST_SKIP() << "no address-space limit left some threads unstarted";
}

}  // namespace
}  // namespace lumo
