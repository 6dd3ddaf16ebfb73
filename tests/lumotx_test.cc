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

#include "client/client_options.h"
#include "common/datagram.h"
#include "tests/command_cases.h"
#include "tests/lumotx_support.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::LUMOTX;
using testing::NO_NAMESPACE;
using testing::Process;
using testing::report;
using testing::run_isolated;
using testing::TestReceiver;

// Runs the lumotx program as a child process and checks its exit status, its two output streams
// and the datagrams that reach a receiver on loopback. Where traffic is checked, a TestReceiver
// comes first, because its port goes onto the command line; the client is then waited for, and the
// receiver is stopped before its records are read. The expected datagrams are built with the
// project's own message functions, so a burst is compared byte by byte. Command lines that are
// refused or that ask for help are kept in tables of arguments, status, output and errors.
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

// announcement first, then every pair exactly once and nothing else, each
// thread from one port of its own.
void expect_complete_burst(TestReceiver& receiver, int threads, int packets) {
  // One announcement plus a datagram for each pair of thread and packet: 100 threads of 10 packets
  // make 1001. The cast comes before the product, so that it is computed as size_t and not as int.
  const std::size_t expected = 1 + static_cast<std::size_t>(threads) * packets;
  // This returns when the count is reached or when arrivals have paused for too long, so it proves
  // nothing by itself; the size check below does.
  receiver.wait_for(expected);
  const auto dropped = receiver.dropped();
  // Stopping joins the reading thread, so the vector no longer grows while it is examined. The
  // reference is into the receiver and lives as long as it does.
  const std::vector<TestReceiver::Received>& received = receiver.stop();
  // The skip returns from this helper alone: a caller that loops over cases goes on with its next
  // one.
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

  // One flag for each pair, in the order of the index computed below.
  std::vector<bool> seen(static_cast<std::size_t>(threads) * packets);
  struct Span {
    std::uint16_t port;
    std::size_t first;
    std::size_t last;
  };
  std::map<int, Span> spans;
  // Record 0 is the announcement, checked above.
  for (std::size_t i = 1; i < received.size(); ++i) {
    const TestReceiver::Received& r = received[i];
    // This must stop the check when it fails, since the thread and packet numbers taken from the
    // message become an index into seen.
    const auto message = check_test_message(r.length, r.datagram, {threads, packets});
    ASSERT_TRUE(message) << "datagram " << i << " is not a test datagram of the burst";
    // With its packet number set to 0, a copy of the datagram must equal the thread's template, so
    // every byte outside that number is compared too.
    EXPECT_EQ(fill_test_message(message->thread), [&] {
      Datagram renumbered = r.datagram;
      set_packet(renumbered, 0);
      return renumbered;
    }());
    // With 10 packets per thread, thread 3 and packet 7 give index 37.
    const std::size_t index = static_cast<std::size_t>(message->thread) * packets + message->packet;
    // The total is already known to be right, so when no pair comes twice, none can be missing,
    // and seen needs no scan at the end.
    ASSERT_FALSE(seen[index]) << "thread " << message->thread << " packet " << message->packet
                              << " arrived twice";
    seen[index] = true;
    // The first datagram of a thread opens its span at i; for later ones try_emplace leaves the
    // stored port and start as they are.
    auto [span, fresh] = spans.try_emplace(message->thread, Span{r.source_port, i, i});
    if (!fresh) {
      ASSERT_EQ(span->second.port, r.source_port) << "thread " << message->thread;
      span->second.last = i;
    }
  }
  // Each thread sends at least one packet, so each must have left a span.
  EXPECT_EQ(static_cast<std::size_t>(threads), spans.size());
  // Two threads may share a port only when one closed its socket before the
  // other opened its own.
  for (auto a = spans.begin(); a != spans.end(); ++a) {
    // Starting after a compares each two threads once and no thread with itself.
    for (auto b = std::next(a); b != spans.end(); ++b) {
      if (a->second.port != b->second.port) continue;
      // Spans are positions in order of arrival. 1 to 10 and 11 to 20 may share a port, while 1 to
      // 10 and 5 to 15 overlap and so came from one open socket.
      EXPECT_TRUE(a->second.last < b->second.first || b->second.last < a->second.first)
          << "threads " << a->first << " and " << b->first << " sent from one socket";
    }
  }
}

// The optional arguments as typed, and the counts the client must settle on. Empty arguments stand
// for the defaults.
struct BurstCase {
  std::vector<std::string> counts;
  int threads;
  int packets;
};

TEST(ClientTest, SendsTheAnnouncedBurstFromOneSocketPerThread) {
  // The defaults, the upper limit of each count, and a burst with a single packet per thread.
  const std::vector<BurstCase> cases = {
      {{}, 10, 1000},
      {{"100", "10"}, 100, 10},
      {{"1", "10000"}, 1, 10000},
      {{"3", "1"}, 3, 1},
  };
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " x " + std::to_string(c.packets));
    // A fresh receiver for each case makes record 0 this run's announcement.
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

// The largest burst the limits allow: 1,000,001 datagrams with the announcement. That still fits
// the room for 1,048,576 records that the receiver reserves, so its vector need not move while
// they arrive.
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

// All runs share one receiver, so their bursts lie one after the other in its records. Each client
// has ended before the next one starts.
TEST(ClientTest, CorrectsCountsAndReducesThePort) {
  TestReceiver receiver;
  const int port = receiver.port();
  const std::string p = std::to_string(port);
  // A count out of range falls back to the default and not to the nearest limit: 101 threads
  // become 10, not 100, and 10001 packets become 1000. Arguments after the packets are ignored. A
  // port is taken modulo 65536, so 105536 and -25536 both mean 40000.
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
    // The total runs over all cases so far, as the receiver counts from its start: the first case
    // brings it to 10001, the second to 20002.
    arrived += 1 + static_cast<std::size_t>(c.threads) * c.packets;
    receiver.wait_for(arrived);
  }
  const auto dropped = receiver.dropped();
  const std::vector<TestReceiver::Received>& received = receiver.stop();
  if (dropped != 0) GTEST_SKIP() << "this host's receive queue dropped " << dropped << " times";
  // The walk below trusts these offsets; one datagram too few or too many would shift each later
  // announcement.
  ASSERT_EQ(arrived, received.size());
  // Each run's announcement carries the settled counts.
  std::size_t at = 0;
  for (const CorrectionCase& c : cases) {
    // Position at is where this run began: 0 for the first case, 10001 for the second.
    EXPECT_EQ(fill_announcement({c.threads, c.packets}), received[at].datagram);
    at += 1 + static_cast<std::size_t>(c.threads) * c.packets;
  }
}

TEST(ClientTest, PortsOutOfRangeAreReported) {
  struct PortCase {
    const char* argument;
    int port;
  };
  // 65537 - 65536 is 1, and -1 + 65536 is 65535. Both are real ports that a test cannot claim for
  // itself, hence the isolated run.
  for (const PortCase& c : {PortCase{"65537", 1}, PortCase{"-1", 65535}}) {
    SCOPED_TRACE(c.argument);
    // Sent nowhere but into a namespace of the test's own, where nothing listens.
    const auto client = run_isolated({LUMOTX, "127.0.0.1", c.argument, "1", "1"});
    if (!client) GTEST_SKIP() << NO_NAMESPACE;
    // The status is left unchecked; what matters here is the port in the report.
    client->wait(60s);
    EXPECT_EQ(report("127.0.0.1", c.port, 1, 1), client->output());
  }
}

// Three ways to reach 0: typed as such, text without a number, and 65536, which is reduced to 0.
TEST(ClientTest, PortThatReadsAsZeroIsRefusedBeforeAnythingIsSent) {
  TestReceiver receiver;
  for (const char* port : {"0", "abc", "65536"}) {
    SCOPED_TRACE(port);
    Process client({LUMOTX, "127.0.0.1", port, "1", "1"});
    EXPECT_EQ(2, client.wait());
    EXPECT_EQ("", client.output());
    // The message quotes the argument as it was typed, not the number it was reduced to.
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
  // The texts are the program's own table's: one place to change them.
  const std::string options = options_help(client_options());
  EXPECT_TRUE(options.starts_with("\nOptions:\n  --wait[=SECONDS]    After the burst")) << options;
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
  const std::pair<std::string, std::string> refused[] = {
      {"--size=23", "--size takes a whole number from 24 to 65507, not '23'"},
      {"--size=65508", "--size takes a whole number from 24 to 65507, not '65508'"},
      {"--size=1k", "--size takes a whole number from 24 to 65507, not '1k'"},
      {"--repeat=0", "--repeat takes a whole number from 1 to 1000, not '0'"},
      {"--repeat=1001", "--repeat takes a whole number from 1 to 1000, not '1001'"},
      {"--gap=-1", "--gap takes seconds, 0 or more (at most three decimals), not '-1'"},
      {"--gap=1e3", "--gap takes seconds, 0 or more (at most three decimals), not '1e3'"},
      {"--results=", "--results takes the name of a file"},
      {"--sweep=1", "option '--sweep' takes no value"},
      {"--tos=256", "--tos takes a byte from 0 to 255, in decimal or 0x hex, not '256'"},
      {"--tos=0x1g", "--tos takes a byte from 0 to 255, in decimal or 0x hex, not '0x1g'"},
      {"--dscp=AF14",
       "--dscp takes a code point's name (EF, AF11 ... AF43, CS0 ... CS7), not 'AF14'"},
      // What came from outside is shown escaped, never as control bytes.
      {"--tos=1\n\x1b[2J",
       "--tos takes a byte from 0 to 255, in decimal or 0x hex, not "
       "'1\\n\\x1b[2J'"},
      {"--dscp=E\rF",
       "--dscp takes a code point's name (EF, AF11 ... AF43, CS0 ... CS7), not "
       "'E\\rF'"},
      {"--source=", "--source takes a local address"},
  };
  for (const auto& [option, error] : refused) {
    cases.push_back({{option, "127.0.0.1", "9"}, 2, "", "lumotx: " + error + "\n"});
  }
  // Two options that exclude each other, and options between and after the
  // positional arguments.
  cases.push_back({{"--tos=1", "127.0.0.1", "9", "--dscp=EF"},
                   2,
                   "",
                   "lumotx: --tos and --dscp set the same byte: give one of them\n"});
  cases.push_back({{"--ipv4", "127.0.0.1", "--ipv6", "9"},
                   2,
                   "",
                   "lumotx: --ipv4 and --ipv6 exclude each other: give one\n"});
  // The search chooses the packets itself: a Packets argument would be
  // ignored without a word.
  cases.push_back({{"--sweep", "127.0.0.1", "9", "1", "100"},
                   2,
                   "",
                   "lumotx: --sweep searches the packets per thread itself, from 1 to 10000: give "
                   "no Packets argument (100)\n"});
  cases.push_back({{"--plot=x.svg", "127.0.0.1", "9"},
                   2,
                   "",
                   "lumotx: --plot draws a search: give it with --sweep\n"});
  cases.push_back({{"127.0.0.1", "9", "--help"}, 0, USAGE + options, ""});
  cases.push_back({{"127.0.0.1", "--version", "9", "1", "1"}, 0, "lumotx " LUMO_VERSION "\n", ""});
  cases.push_back(
      {{"127.0.0.1", "9", "--bogus"}, 2, "", "lumotx: unknown option '--bogus' (see --help)\n"});
  testing::expect_commands(LUMOTX, cases);
}

// Too few arguments count as an error: status 2 and the bare usage text, without the option table
// that --help appends.
TEST(ClientTest, UsageScreenWithTooFewArguments) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{LUMOTX}, std::vector<std::string>{LUMOTX, "127.0.0.1"}}) {
    // The count includes the program itself, so the trace shows 1 or 2.
    SCOPED_TRACE(arguments.size());
    Process client(arguments);
    EXPECT_EQ(2, client.wait());
    EXPECT_EQ(USAGE, client.output());
    EXPECT_EQ("", client.errors());
  }
}

}  // namespace
}  // namespace lumo
