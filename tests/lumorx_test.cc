// The real lumorx, started as a user starts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/datagram.h"
#include "common/udp_socket.h"
#include "server/server_options.h"
#include "tests/command_cases.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Output;
using testing::Process;

// The path comes from the build as a macro. Each test starts processes of its own from it, so none
// depends on what another test left running.
const std::string LUMORX = LUMORX_PATH;

TEST(LumorxTest, UsageScreen) {
  Process server({LUMORX});
  // Status 2 stands for a command line that is refused or incomplete. A run that fails at the
  // system, such as at a file or a port it cannot open, ends with 1.
  EXPECT_EQ(2, server.wait());
  EXPECT_EQ(
      "lumorx - Lumo Measuring Server\n\n"
      "Syntax:\n"
      "  lumorx <Port>\n\n"
      "Here:\n"
      "  Port - UDP port number.\n",
      server.output());
  EXPECT_EQ("", testing::lumorx_errors(server));
}

// Started under a name with control bytes, it shows the name escaped.
TEST(LumorxTest, UsageScreenOfANameWithControlBytes) {
  testing::TemporaryDirectory directory;
  // The link gives lumorx this name without a copy of the program. The escape byte would start a
  // clear-screen sequence on a terminal, and the line feed would break the line.
  const std::string link = directory.path() + "/lu\x1b[2Jmo\nrx";
  ASSERT_EQ(0, ::symlink(LUMORX.c_str(), link.c_str()));
  Process server({link});
  EXPECT_EQ(2, server.wait());
  // The backslashes are doubled because the screen has to show the characters \x1b and \n as text,
  // not the bytes themselves.
  const std::string shown = "lu\\x1b[2Jmo\\nrx";
  EXPECT_EQ(shown + " - Lumo Measuring Server\n\nSyntax:\n  " + shown +
                " <Port>\n\nHere:\n  Port - UDP port number.\n",
            server.output());
  Process refused({link, "--bogus"});
  EXPECT_EQ(2, refused.wait());
  // Only the start is compared: this test is about the name in front of the message, not the
  // message's words.
  EXPECT_EQ(0u, refused.errors().find(shown + ": ")) << refused.errors();
}

TEST(LumorxTest, HelpVersionUnknownOptionsAndPortZero) {
  const std::string usage =
      "lumorx - Lumo Measuring Server\n\n"
      "Syntax:\n"
      "  lumorx <Port>\n\n"
      "Here:\n"
      "  Port - UDP port number.\n";
  // The texts are the program's own table's: one place to change them.
  const std::string help = usage + options_help(server_options());
  // The help expected below is built from the same table the program uses, so the comparison alone
  // would pass with an empty table. This literal line pins down that the options are in it.
  EXPECT_NE(std::string::npos, help.find("\n  --idle=SECONDS       End a measurement")) << help;
  // It begins with the quote that closes the port, so a case only puts its argument in front.
  // "65536" belongs here because its low 16 bits are 0.
  const std::string no_port_zero = "' reads as 0, and no client can send to port 0\n";
  // A case holds the arguments, the exit status, the standard output and the standard error. A
  // lone "--" leaves no port, which gives the usage screen like no argument at all.
  std::vector<testing::CommandCase> cases = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--version"}, 0, "lumorx " LUMO_VERSION "\n", ""},
      {{"--verbose", "5001"}, 2, "", "lumorx: unknown option '--verbose' (see --help)\n"},
      {{"--"}, 2, usage, ""},
      // Refused before anything else: no start-up lines, no socket.
      {{"abc"}, 2, "", "lumorx: port 'abc" + no_port_zero},
      {{"0"}, 2, "", "lumorx: port '0" + no_port_zero},
      {{"65536"}, 2, "", "lumorx: port '65536" + no_port_zero},
      {{"--idle", "5001"}, 2, "", "lumorx: option '--idle' needs a value (--idle=SECONDS)\n"},
      {{"--results=", "5001"}, 2, "", "lumorx: --results and --loss-map take the name of a file\n"},
      {{"--reply=yes", "5001"}, 2, "", "lumorx: option '--reply' takes no value\n"},
      {{"--results=/nonexistent/results.jsonl", "5001"},
       1,
       "",
       "lumorx: cannot append results to /nonexistent/results.jsonl: No such file or directory\n"},
      {{"--loss-map=/nonexistent/map.svg", "5001"},
       1,
       "",
       "lumorx: cannot write the loss map /nonexistent/map.svg: cannot make a new file in "
       "/nonexistent: No such file or directory\n"},
  };
  // 0.05 is below the least value of 0.1 and 1.2345 has four decimals where three are allowed.
  // Signs, a missing leading digit, an empty value and eleven digits are refused too, each quoted
  // back as it was given.
  for (const char* idle : {"0", "0.05", "-5", "+5", ".5", "1.2345", "abc", "", "99999999999"}) {
    cases.push_back({{"--idle=" + std::string(idle), "5001"},
                     2,
                     "",
                     "lumorx: --idle takes seconds, 0.1 or more (at most three decimals), not '" +
                         std::string(idle) + "'\n"});
  }
  testing::expect_commands(LUMORX, cases);
}

TEST(LumorxTest, IdleEndsALossyMeasurementSoonAfterItsLastDatagram) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX, "--idle=1", std::to_string(port)}, Output::terminal);
  // UDP keeps nothing for a port nobody has bound, so sending must wait for these lines. They end
  // with "Waiting ...", which is not printed when the bind fails.
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.output();
  UdpSocket sender;
  const sockaddr_in to = testing::loopback(port);
  // One thread of 100 packets: the server expects 1 * 100 datagrams.
  ASSERT_TRUE(testing::succeeded(sender.send(fill_announcement({1, 100}), to)));
  // Packets 70 to 99 are never sent, so the server cannot finish by count and has to give up
  // waiting.
  for (int packet = 0; packet < 70; ++packet) {
    ASSERT_TRUE(testing::succeeded(sender.send(testing::test_datagram(0, packet), to)));
  }
  // Without --idle the thirty missing datagrams would cost thirty seconds.
  const auto sent = std::chrono::steady_clock::now();
  // The limit is above thirty seconds on purpose: a server that ignored --idle would still finish,
  // and the check of the time below would then tell what went wrong.
  ASSERT_EQ(70, testing::read_received_count(server, 0, 60s)) << server.output();
  // Twenty seconds lies between the one second asked for and the thirty without the option, which
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 20s);
  // Only the start is compared, since the "Waiting ..." of the next wait may or may not have
  // arrived by now.
  EXPECT_TRUE(server.output().starts_with(testing::lumorx_startup_lines(port) +
                                          "Reading ...\n"
                                          "Expected number of packets - 100\n"
                                          "Received number of packets - 70\n"))
      << server.output();
}

TEST(LumorxTest, StatusLineOnlyOnATerminalAndGoneBeforeTheCounts) {
  // Both kinds give lumorx a terminal for its standard output; only the console has standard error
  // there as well, and that decides whether the status line appears.
  for (const Output output : {Output::console, Output::terminal}) {
    const bool console = output == Output::console;
    SCOPED_TRACE(console ? "standard error on the terminal" : "standard error on a pipe");
    const std::uint16_t port = testing::free_udp_port();
    Process server({LUMORX, std::to_string(port)}, output);
    ASSERT_TRUE(server.read_until("Waiting ...\n", 10s)) << server.output();
    UdpSocket sender;
    const sockaddr_in to = testing::loopback(port);
    ASSERT_TRUE(testing::succeeded(sender.send(fill_announcement({1, 5}), to)));
    for (int packet = 0; packet < 3; ++packet) {
      ASSERT_TRUE(testing::succeeded(sender.send(testing::test_datagram(0, packet), to)));
    }
    // Two missing datagrams: two waits of a second, the status line after the first.
    ASSERT_EQ(3, testing::read_received_count(server, 0, 60s)) << server.output();
    const std::string status = "Received 3 of 5, 2 missing: ";
    // On the console both streams end up in output(), so the status line is looked for there. With
    // standard error on a pipe it must appear in neither stream.
    EXPECT_EQ(console, server.output().find(status) != std::string::npos) << server.output();
    EXPECT_EQ(std::string::npos, server.errors().find(status));
    // The search starts at the counts, because the start-up lines already hold a "Waiting ..."
    // that would match at once.
    ASSERT_TRUE(server.read_until("Waiting ...\n", 10s, server.output().find("Received number")));
    // The raw bytes still contain the status line. as_shown reduces them to what stays on the
    // screen, so this holds only if the line was erased before the counts were written.
    EXPECT_EQ(testing::lumorx_startup_lines(port) +
                  "Reading ...\n"
                  "Expected number of packets - 5\n"
                  "Received number of packets - 3\n"
                  "Waiting ...\n",
              testing::as_shown(testing::without_queue_note(server.output())));
  }
}

TEST(LumorxTest, ResultsAndLossMapOfALiveMeasurement) {
  // mkdtemp writes the chosen name over the X's, so this has to be an array of its own and not a
  // pointer to a literal.
  char directory[] = "/tmp/lumorx_results_XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(directory));
  const std::string results = std::string(directory) + "/results.jsonl";
  const std::string map = std::string(directory) + "/map.svg";
  const std::uint16_t port = testing::free_udp_port();
  Process server(
      {LUMORX, "--idle=1", "--results=" + results, "--loss-map=" + map, std::to_string(port)},
      Output::terminal);
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.output();
  UdpSocket sender;
  const sockaddr_in to = testing::loopback(port);
  // Thread 1's packet 4 is within the announced range, so only the changed first letter makes the
  // server reject it. It counts as rejected, and packet 4 stays lost.
  Datagram lower_case = testing::test_datagram(1, 4);
  lower_case[0] = 't';
  ASSERT_TRUE(testing::succeeded(sender.send(fill_announcement({2, 5}), to)));
  // Thread 0 loses its tail, thread 1 more of it; one copy, one out of
  // order, one rejected.
  for (const Datagram& datagram :
       {testing::test_datagram(0, 0), testing::test_datagram(0, 2), testing::test_datagram(0, 1),
        testing::test_datagram(0, 2), testing::test_datagram(1, 0), lower_case,
        testing::test_datagram(1, 1)}) {
    // Thread 0 sends 0, 2, 1, 2: the 1 is out of order, the second 2 is the copy, and 3 and 4 are
    // lost. Thread 1 sends 0 and 1, so 2, 3 and 4 are lost.
    ASSERT_TRUE(testing::succeeded(sender.send(datagram, to)));
  }
  // Seven datagrams were sent; without the copy and the rejected one, five count.
  ASSERT_EQ(5, testing::read_received_count(server, 0, 60s)) << server.output();
  // Written and flushed right after the count lines, before any stop.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The counts reach the terminal before the record reaches the file, so the file is polled until
  // it ends in a complete line. The last text read stays in `line` for the failure message.
  while (!(line = testing::read_file(results)).ends_with("}\n") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(line.ends_with("}\n")) << line;
  nlohmann::json parsed = nlohmann::json::parse(line);
  EXPECT_TRUE(parsed["time"].get<std::string>().ends_with("Z"));
  // The measurement ends by the idle timeout, so its duration includes that whole second. The
  // arrivals alone may take next to no time.
  EXPECT_GE(parsed["duration_seconds"].get<double>(), 1.0);
  EXPECT_GE(parsed["arrival_seconds"].get<double>(), 0.0);
  EXPECT_EQ(nlohmann::json({{"address", "127.0.0.1"}, {"port", sender.local_port()}}),
            parsed["announcer"]);
  // Loopback's own counters, which other traffic of this host can raise.
  EXPECT_EQ("lo", parsed["host_dropped_below_socket"]["device"]);
  // A burst this small is read with the waiting queue, had before the
  // first of its datagrams was read.
  EXPECT_GE(parsed["queue_bytes"].get<int>(), 856);
  EXPECT_GE(parsed["queue_sized_seconds"].get<double>(), 0.0);
  EXPECT_LT(parsed["queue_sized_seconds"].get<double>(), parsed["duration_seconds"].get<double>());
  for (const char* varies : {"time", "duration_seconds", "arrival_seconds", "announcer",
                             "host_dropped_below_socket", "queue_bytes", "queue_sized_seconds"}) {
    // Once checked, the fields that differ from run to run are taken out and the rest is compared
    // as a whole, so a new field in the record fails here until it is expected.
    parsed.erase(varies);
  }
  // Accepted bytes are 5 * 24 = 120, without the copy. Five losses in two runs give a mean of 2.5.
  // With five packets a thread, packet p falls in tenth 2 * p: packet 2 is lost once (index 4),
  // packets 3 and 4 twice each (6 and 8).
  EXPECT_EQ(nlohmann::json::parse(R"({
    "port": )" + std::to_string(port) +
                                  R"(, "threads": 2, "packets": 5,
    "expected": 10, "received": 5, "lost": 5, "copies": 1, "rejected": 1, "timeouts": 1,
    "host_drops": 0, "dropped_before_queue_sized": 0, "host_limited": false, "reordered": 1,
    "accepted_bytes": 120,
    "datagram_size": 24, "by_traffic_class": {"0": 5}, "from_other_hosts": 0, "other_hosts": 0,
    "ignored": 0, "ignored_not_unicast": 0,
    "per_thread": [{"thread": 0, "received": 3, "longest_loss_run": 2},
                   {"thread": 1, "received": 2, "longest_loss_run": 3}],
    "loss_runs": 2, "longest_loss_run": 3, "mean_loss_run": 2.5,
    "losses_by_tenth": [0, 0, 0, 0, 1, 0, 2, 0, 2, 0]})"),
            parsed);
  const std::string svg = testing::read_file(map);
  // One group for each of the two announced threads.
  EXPECT_EQ(2u, testing::count_of(svg, "<g class=\"thread\""));
  EXPECT_NE(std::string::npos, svg.find("received 5, lost 5"));
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  EXPECT_EQ(1u, testing::count_of(testing::read_file(results), "\n")) << "a stop writes nothing";
  ::unlink(results.c_str());
  ::unlink(map.c_str());
  ::rmdir(directory);
}

TEST(LumorxTest, ShortArgumentIsAPortAsItReads) {
  // -h is the only short option: "-<n>" reads as 65536 - n.
  const std::uint16_t port = testing::free_udp_port();
  // Port 40000 becomes "-25536", which reads as 65536 - 25536 = 40000.
  Process server({LUMORX, std::to_string(static_cast<int>(port) - 65536)}, Output::terminal);
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.output();
}

TEST(LumorxTest, StartupLinesAreOnTheTerminalAtOnce) {
  // With port 40000 the argument below is "105536", whose low 16 bits are 40000 again.
  const std::uint16_t port = testing::free_udp_port();
  // The port argument is reduced to 16 bits; further arguments are ignored.
  Process server({LUMORX, std::to_string(port + 65536), "ignored"}, Output::terminal);
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.output();
  // read_until would also accept text around the lines; this shows that nothing else was printed.
  EXPECT_EQ(testing::lumorx_startup_lines(port), server.output());
}

TEST(LumorxTest, MeasuresABurstFromAnySender) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX, std::to_string(port)}, Output::terminal);
  ASSERT_TRUE(server.read_until("Waiting ...\n", 10s));

  UdpSocket sender;
  const sockaddr_in to = testing::loopback(port);
  ASSERT_TRUE(testing::succeeded(sender.send(fill_announcement({10, 1000}), to)));
  // The burst starts only after the server has taken the announcement.
  ASSERT_TRUE(server.read_until("Reading ...\n", 10s));
  // Paced, so that a server reading one datagram per wait keeps up too.
  for (std::int32_t thread = 0; thread < 10; ++thread) {
    Datagram datagram = fill_test_message(thread);
    for (std::int32_t packet = 0; packet < 1000; ++packet) {
      // The message is filled once for each thread; only the packet number changes between sends.
      set_packet(datagram, packet);
      ASSERT_TRUE(testing::succeeded(sender.send(datagram, to)));
      // A pause after packets 49, 99 and so on: 20 a thread, 200 in all, which adds at least 0.2
      // seconds to the burst.
      if (packet % 50 == 49) std::this_thread::sleep_for(1ms);
    }
  }
  // The next wait's line follows the counts, in a write of its own.
  ASSERT_TRUE(server.read_until("Received number of packets - 10000\nWaiting ...\n", 30s))
      << server.output();
  EXPECT_EQ(testing::lumorx_startup_lines(port) +
                "Reading ...\n"
                "Expected number of packets - 10000\n"
                "Received number of packets - 10000\n"
                "Waiting ...\n",
            server.output());
  EXPECT_EQ("", testing::lumorx_errors(server));
}

TEST(LumorxTest, OutputToAPipeIsThereWhileTheServerWaits) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX, std::to_string(port)});
  // Flushed before the first wait: a reader of the pipe sees the start-up
  // lines at once, byte for byte.
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.output();
  EXPECT_EQ(testing::lumorx_startup_lines(port), server.output());
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  // "Finish" comes with the stop, and no counts come before it, since nothing was measured.
  EXPECT_EQ(testing::lumorx_startup_lines(port) + "Finish\n", server.output());
}

TEST(LumorxTest, PortThatCannotBeBoundIsReported) {
  UdpSocket holder;
  // Port 0 lets the system choose a free port. `holder` lives to the end of the test, so the port
  // stays taken while lumorx tries it.
  ASSERT_TRUE(testing::succeeded(holder.bind(0)));
  const std::uint16_t port = holder.local_port();
  Process server({LUMORX, std::to_string(port)});
  EXPECT_EQ(1, server.wait());
  // These lines are printed before the bind is tried, so they appear even though it fails;
  // "Waiting ..." does not follow.
  EXPECT_EQ("UDP port number - " + std::to_string(port) +
                "\n\nTo stop Server press Ctrl-C or Ctrl-Break\n",
            server.output());
  EXPECT_EQ(
      "lumorx: cannot receive on UDP port " + std::to_string(port) + ": Address already in use\n",
      server.errors());
}

}  // namespace
}  // namespace lumo
