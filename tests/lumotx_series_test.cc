// lumotx --size, --repeat, --sweep and --results against a real lumorx
// --reply on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lumotx_support.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::report;

// A line that is not complete JSON makes the parser throw, so the file may be read only once its
// writer has finished the lines wanted.
std::vector<nlohmann::json> json_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream text(testing::read_file(path));
  for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The milliseconds since 1970 of a record's "time" (2026-12-27T03:40:32.989Z).
long long record_milliseconds(const nlohmann::json& record) {
  std::tm day{};
  int milliseconds = 0;
  const std::string text = record["time"].get<std::string>();
  // All seven numbers must be read. %d takes leading zeros as decimal, so ".005" gives 5, which is
  // right only because the fraction has three digits.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &day.tm_year, &day.tm_mon, &day.tm_mday,
                  &day.tm_hour, &day.tm_min, &day.tm_sec, &milliseconds) != 7) {
    ADD_FAILURE() << "not a time: " << text;
    return 0;
  }
  // A tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
  day.tm_year -= 1900;
  day.tm_mon -= 1;
  // timegm reads the fields as UTC, as the Z in the text says; mktime would shift them by the
  // machine's time zone.
  return static_cast<long long>(::timegm(&day)) * 1000 + milliseconds;
}

// A lumorx that replies, with its results in a file. No burst here loses,
// so the idle time only ends a phase whose sender a busy machine held back:
// long enough that it does not.
struct ReplyingServer {
  // The order of the members matters: they are initialized from top to bottom, and `process` uses
  // both `results` and `port`. Destruction runs the other way, so the directory outlives the
  // process that writes in it.
  testing::TemporaryDirectory directory;
  std::string results = directory.path() + "/server.jsonl";
  std::uint16_t port = testing::free_udp_port();
  Process process{
      {LUMORX_PATH, "--reply", "--idle=5", "--results=" + results, std::to_string(port)}};

  // Returns once the server has printed its startup lines, so a test may send at once. An ASSERT
  // cannot be used in a constructor, as it returns from the function; a failure is recorded and
  // the test goes on.
  ReplyingServer() {
    EXPECT_TRUE(process.read_until(testing::lumorx_startup_lines(port), 10s)) << process.errors();
  }
  // Waiting after the signal keeps the directory in place until the server has exited.
  ~ReplyingServer() {
    process.signal(SIGTERM);
    process.wait();
  }
};

TEST(ClientSeriesTest, DatagramsOfEverySizeAreCountedWithTheirBytes) {
  struct Case {
    int size;
    int threads;
    int packets;  // few enough for any user's receive queue
  };
  // 1472 bytes fill a 1500-byte Ethernet packet after 20 bytes of IPv4 header and 8 of UDP. 65507
  // is the largest UDP payload IPv4 can carry: 65535 - 28.
  const Case cases[] = {{24, 10, 100}, {512, 2, 50}, {1472, 2, 25}, {65507, 1, 3}};
  ReplyingServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Process client({LUMOTX_PATH, "--wait", "--size=" + std::to_string(c.size), "127.0.0.1",
                    std::to_string(server.port), std::to_string(c.threads),
                    std::to_string(c.packets)});
    EXPECT_EQ(0, client.wait(60s)) << client.errors();
    // Loopback carries 65536 bytes a packet: nothing is cut into fragments.
    EXPECT_EQ("", client.errors());
    const long expected = static_cast<long>(c.threads) * c.packets;
    EXPECT_NE(std::string::npos,
              client.output().find("Received number of packets - " + std::to_string(expected)))
        << client.output();
  }
  // The reply goes before the results line is written: wait for the line.
  testing::read_lines(server.results, std::size(cases));
  // One server takes all the bursts in turn, so line i belongs to case i.
  const std::vector<nlohmann::json> lines = json_lines(server.results);
  ASSERT_EQ(std::size(cases), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.size, lines[i]["datagram_size"]);
    // The bytes are those of the test datagrams alone, without headers or the announcement: 10 x
    // 100 x 24 = 24000 for the first case.
    EXPECT_EQ(static_cast<long>(c.threads) * c.packets * c.size, lines[i]["accepted_bytes"]);
  }
}

TEST(ClientSeriesTest, RepeatedBurstsEachWithTheirResultThenTheSummary) {
  ReplyingServer server;
  testing::TemporaryDirectory directory;
  const std::string results = directory.path() + "/client.jsonl";
  Process client({LUMOTX_PATH, "--repeat=3", "--gap=0.1", "--results=" + results, "127.0.0.1",
                  std::to_string(server.port), "4", "50"});
  EXPECT_EQ(0, client.wait(60s)) << client.errors();
  // The output is compared as a whole: the settings once, a block for each burst, then the
  // summary. Each burst expects 4 x 50 = 200.
  std::string expected = report("127.0.0.1", server.port, 4, 50);
  for (int burst = 1; burst <= 3; ++burst) {
    expected += "Burst " + std::to_string(burst) +
                " of 3\n"
                "Expected number of packets - 200\n"
                "Received number of packets - 200\n"
                "Lost number of packets     - 0 (0.00%)\n";
  }
  expected +=
      "Over 3 bursts: received min 200, median 200, max 200; lost min 0 (0.00%), median 0 "
      "(0.00%), max 0 (0.00%)\n";
  EXPECT_EQ(expected, client.output());
  EXPECT_EQ("", client.errors());
  const std::vector<nlohmann::json> lines = json_lines(results);
  // One record for each of the 3 bursts, then the summary as the last.
  ASSERT_EQ(4u, lines.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(4, lines[i]["threads"]);
    EXPECT_EQ(50, lines[i]["packets"]);
    // No --size was given, so this is the default size.
    EXPECT_EQ(24, lines[i]["size"]);
    EXPECT_EQ(200, lines[i]["expected"]);
    EXPECT_EQ(200, lines[i]["received"]);
    EXPECT_EQ(0, lines[i]["copies"]);
    EXPECT_GT(lines[i]["send_seconds"].get<double>(), 0.0);
    // Zero is allowed here, unlike for the sending time: the arrivals may be too close together to
    // be told apart.
    EXPECT_GE(lines[i]["arrival_spread_seconds"].get<double>(), 0.0);
  }
  EXPECT_EQ("repeat", lines[3]["summary"]);
  EXPECT_EQ(3, lines[3]["bursts"]);
  EXPECT_EQ(200.0, lines[3]["received"]["median"]);
  // The library compares numbers by value, so 200 and 200.0 are equal above; this separate check
  // is what requires the median to be written without a fraction.
  EXPECT_TRUE(lines[3]["received"]["median"].is_number_integer()) << lines[3];
}

TEST(ClientSeriesTest, ASweepOfAPathThatNeverLosesSaysHowMuchItAbsorbs) {
  ReplyingServer server;
  testing::TemporaryDirectory directory;
  const std::string results = directory.path() + "/client.jsonl";
  Process client({LUMOTX_PATH, "--sweep", "--repeat=1", "--results=" + results, "127.0.0.1",
                  std::to_string(server.port), "1"});
  const std::optional<int> status = client.wait(120s);
  if (client.output().find("lumorx's host dropped") != std::string::npos) {
    GTEST_SKIP() << "this host's receive queue dropped: raise net.core.rmem_max, or run as root";
  }
  EXPECT_EQ(0, status) << client.errors();
  const std::string& out = client.output();
  EXPECT_TRUE(out.starts_with("IP address of Server - 127.0.0.1\nUDP port number      - " +
                              std::to_string(server.port) +
                              "\nNumber of threads    - 1\nNumber of packets    - searched from "
                              "1 to 10000\nTrial 1: 1 x 1 = 1 datagrams, received 1, whole\n"))
      << out;
  // 1, 2, 4 ... 8192, then the most: 15 trials, each whole.
  EXPECT_NE(std::string::npos,
            out.find("Trial 15: 1 x 10000 = 10000 datagrams, received 10000, whole\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("Trial 16 (a small burst, for random loss): 1 x 1 = 1 datagrams, received "
                     "1, whole\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("Even 1 x 10000 = 10000 datagrams (520000 bytes at the IP layer) arrived "
                     "whole: the path absorbs more than lumotx sends with 1 thread; use more "
                     "threads (up to 100).\n"))
      << out;
  const std::vector<nlohmann::json> lines = json_lines(results);
  // 15 trials, then the small bursts that look for random loss: 32 of 1
  // datagram, 32 of 4, and one of 2500 (a quarter of the largest whole).
  ASSERT_EQ(16u + 32 + 32 + 1, lines.size());
  EXPECT_EQ("sweep", lines.back()["summary"]);
  EXPECT_EQ(true, lines.back()["never_lost"]);
  EXPECT_EQ(10000.0, lines.back()["largest_whole_datagrams"]["median"]);
  EXPECT_TRUE(lines.back()["largest_whole_datagrams"]["median"].is_number_integer());
  EXPECT_EQ(nlohmann::json::array({10000}), lines.back()["largest_whole_per_search"]);
  EXPECT_EQ(0, lines.back()["trials_repeated"]);
  EXPECT_EQ(1, lines.back()["searches_asked"]);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(i < 15 ? 1 : 0, lines[i]["search"]);
    EXPECT_EQ(static_cast<int>(i) + 1, lines[i]["trial"]);
  }
  // Each trial rested before it, so that it found a shaper's bucket full
  // again: at least 20 ms, and twice what the arrivals of a whole trial
  // before it took beyond its send time (each record is written as its
  // result comes, to the millisecond).
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const double held_ms = 1000 * (lines[i - 1]["arrival_spread_seconds"].get<double>() -
                                   lines[i - 1]["send_seconds"].get<double>());
    EXPECT_GE(record_milliseconds(lines[i]) - record_milliseconds(lines[i - 1]) + 1,
              std::max(20.0, 2 * held_ms))
        << "trial " << i + 1;
  }
  EXPECT_EQ(2500, lines[lines.size() - 2]["packets"]);
  // None lost of 2660: random loss below 1 - 0.05^(1/2660), 0.11%.
  nlohmann::json random = lines.back()["random_loss"];
  EXPECT_NEAR(0.001126, random["share_bound"].get<double>(), 1e-6);
  random.erase("share_bound");
  EXPECT_EQ(nlohmann::json::parse(R"({"sent": 2660, "lost": 0, "losses_below_whole": 0,
                                      "seen": false, "share": 0.0, "confidence": 0.95,
                                      "probe_finished": true, "searched_past": false})"),
            random);
  // Where it went, and when.
  EXPECT_EQ("127.0.0.1", lines.back()["address"]);
  EXPECT_EQ("ipv4", lines.back()["family"]);
  EXPECT_TRUE(lines.back()["time"].is_string());
  EXPECT_EQ(lines.front()["port"], lines.back()["port"]);
  EXPECT_TRUE(lines.back()["implied_buffer_datagrams"].is_null());
}

TEST(ClientSeriesTest, AResultsFileThatCannotBeUsedStopsTheRunBeforeItSends) {
  testing::TemporaryDirectory directory;
  const std::string link = directory.path() + "/link.jsonl";
  // The link points to a path that does not exist, and the refusal must still name the link
  // itself.
  ASSERT_EQ(0, ::symlink("/nonexistent", link.c_str()));
  Process client({LUMOTX_PATH, "--results=" + link, "127.0.0.1", "9", "1", "1"});
  EXPECT_EQ(1, client.wait(60s));
  // Empty output shows that the results file is checked before the settings are reported.
  EXPECT_EQ("", client.output());
  EXPECT_EQ("lumotx: cannot append results to " + link +
                ": it is a symbolic link, which is not followed\n",
            client.errors());
}

TEST(ClientSeriesTest, AStartThatIsRefusedAfterTheResultsFileWasMadeLeavesNoFile) {
  // 192.0.2.1 (documentation) is no address of this host: the bind fails,
  // and nothing is sent anywhere.
  testing::TemporaryDirectory directory;
  // This file does not exist before the run, so anything found in the directory afterwards was
  // left by lumotx.
  const std::string made = directory.path() + "/made.jsonl";
  Process refused(
      {LUMOTX_PATH, "--results=" + made, "--source=192.0.2.1", "127.0.0.1", "9", "1", "1"});
  EXPECT_EQ(1, refused.wait(60s));
  EXPECT_NE(std::string::npos, refused.errors().find("cannot send from 192.0.2.1"))
      << refused.errors();
  // The directory must be empty: a file made for this run is removed again when the start fails,
  // so no empty results file stays behind.
  EXPECT_EQ(std::vector<std::string>{}, directory.names());
}

}  // namespace
}  // namespace lumo
