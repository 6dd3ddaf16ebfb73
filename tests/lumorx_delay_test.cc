// The queueing delay at the real programs: lumotx --queueing-delay hands
// its send times to a lumorx --reply that asks for them, over loopback, with
// and without a shared key; without the option nothing changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/call_stamps.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;

// The last JSON line of the file at `path`.
nlohmann::json last_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::string last;
  while (std::getline(file, line)) {
    if (!line.empty()) last = line;
  }
  return nlohmann::json::parse(last, nullptr, false);
}

TEST(DelayTest, EveryDatagramsQueueingDelayIsMeasured) {
  {
    UdpSocket probe;
    if (!note_call_stamps(probe, testing::loopback(9)).ok()) {
      GTEST_SKIP() << "this system does not note each datagram's send time";
    }
  }
  const testing::TemporaryDirectory directory;
  const std::string key = directory.path() + "/key";
  std::ofstream(key) << "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n";
  ASSERT_EQ(0, ::chmod(key.c_str(), 0600));
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "with a shared key" : "without a key");
    const std::uint16_t port = testing::free_udp_port();
    const std::string results = directory.path() + (keyed ? "/keyed.jsonl" : "/plain.jsonl");
    std::vector<std::string> server_command = {LUMORX_PATH, "--reply", "--idle=1",
                                               "--results=" + results};
    const std::string client_results =
        directory.path() + (keyed ? "/keyed-client.jsonl" : "/plain-client.jsonl");
    std::vector<std::string> client_command = {LUMOTX_PATH, "--queueing-delay", "--train=1",
                                               "--results=" + client_results};
    if (keyed) {
      server_command.push_back("--key-file=" + key);
      client_command.push_back("--key-file=" + key);
    }
    server_command.push_back(std::to_string(port));
    client_command.insert(client_command.end(), {"127.0.0.1", std::to_string(port), "4", "200"});
    Process server(server_command);
    ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
    Process client(client_command);
    EXPECT_EQ(0, client.wait(60s)) << client.errors();
    ASSERT_TRUE(server.read_errors_until("Queueing delay during the burst: median ", 10s))
        << server.errors();
    const nlohmann::json line = last_line(results);
    ASSERT_TRUE(line.contains("queueing_delay")) << line.dump();
    const nlohmann::json& delay = line["queueing_delay"];
    EXPECT_EQ(line["received"], delay["datagrams"]) << delay.dump();
    EXPECT_EQ(0, delay["without_send_time"]);
    EXPECT_EQ(delay["send_time_datagrams"]["table"], delay["send_time_datagrams"]["received"]);
    EXPECT_EQ("kernel", delay["clock"]);
    EXPECT_GE(delay["max_ms"].get<double>(), delay["p50_ms"].get<double>());
    EXPECT_EQ(line["received"], delay["sender_host"]["datagrams"]);
    // lumotx prints and records what the result carried: lumorx's figures,
    // to the microsecond.
    EXPECT_NE(std::string::npos, client.errors().find("Queueing delay during the burst: median "))
        << client.errors();
    const nlohmann::json told = last_line(client_results)["queueing_delay"];
    ASSERT_TRUE(told.is_object()) << last_line(client_results).dump();
    EXPECT_EQ(delay["datagrams"], told["datagrams"]);
    EXPECT_EQ(delay["send_time_datagrams"], told["send_time_datagrams"]);
    EXPECT_NEAR(delay["max_ms"].get<double>(), told["max_ms"].get<double>(), 0.0005);
    server.signal(SIGTERM);
    EXPECT_EQ(0, server.wait());
  }
}

// Without the option the announcement offers nothing: lumorx asks nothing
// and records no delay.
TEST(DelayTest, WithoutTheOptionNoDelayIsAskedFor) {
  const testing::TemporaryDirectory directory;
  const std::string results = directory.path() + "/results.jsonl";
  const std::uint16_t port = testing::free_udp_port();
  Process server(
      {LUMORX_PATH, "--reply", "--idle=1", "--results=" + results, std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  Process client({LUMOTX_PATH, "--wait", "127.0.0.1", std::to_string(port), "2", "100"});
  EXPECT_EQ(0, client.wait(60s)) << client.errors();
  ASSERT_TRUE(server.read_until("Received number of packets - 200\n", 10s));
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  EXPECT_FALSE(last_line(results).contains("queueing_delay"));
  EXPECT_EQ(std::string::npos, server.errors().find("Queueing delay")) << server.errors();
}

}  // namespace
}  // namespace lumo
