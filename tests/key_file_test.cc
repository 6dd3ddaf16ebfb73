// --key-file at the real programs: a lumotx and a lumorx that share a key
// measure as always, with sealed announcements and results; without the
// same key neither takes the other's; a forger on the path, who reads
// every datagram, cannot make lumotx take a result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "common/keyed_datagram.h"
#include "common/udp_socket.h"
#include "tests/lumotx_support.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::report;

const std::string KEY = "6b1f0e9c2d4a7b3e5f60718293a4b5c6";

// Writes `contents` to `name` in `directory` with `mode`; its path.
std::string key_file(const testing::TemporaryDirectory& directory, const std::string& name,
                     const std::string& contents, mode_t mode = 0600) {
  const std::string path = directory.path() + "/" + name;
  std::ofstream(path) << contents;
  (void)::chmod(path.c_str(), mode);
  return path;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(KeyTest, SharingTheKeyTheyMeasureAsAlways) {
  testing::TemporaryDirectory directory;
  const std::string key = key_file(directory, "key", KEY + "\n");
  const std::string results = directory.path() + "/results.jsonl";
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX_PATH, "--reply", "--idle=2", "--key-file=" + key, "--results=" + results,
                  std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
  // Waited for, and not: a keyed announcement carries an identity either way.
  Process plain({LUMOTX_PATH, "--key-file=" + key, "127.0.0.1", std::to_string(port), "2", "50"});
  EXPECT_EQ(0, plain.wait(60s)) << plain.errors();
  ASSERT_TRUE(server.read_until("Received number of packets - 100\n", 10s)) << server.output();
  Process client({LUMOTX_PATH, "--wait=10", "--key-file=" + key, "127.0.0.1", std::to_string(port),
                  "4", "250"});
  EXPECT_EQ(0, client.wait(60s)) << client.errors();
  EXPECT_EQ(report("127.0.0.1", port, 4, 250) +
                "Expected number of packets - 1000\nReceived number of packets - 1000\n"
                "Lost number of packets     - 0 (0.00%)\n",
            client.output());
  EXPECT_EQ("", client.errors());
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
  // (An ordinary user's lumorx notes its small queue at start-up.)
  EXPECT_EQ(std::string::npos, server.errors().find("key's hash")) << server.errors();
  const std::string lines = testing::read_lines(results, 2);
  EXPECT_EQ(2U, testing::count_of(lines, "\"ignored_unauthenticated\":0")) << lines;
}

// Each side alone with a key, or each with another: lumorx measures only
// what carries its key's hash, and lumotx takes only a result that does.
TEST(KeyTest, WithoutTheSameKeyNeitherTakesTheOthers) {
  testing::TemporaryDirectory directory;
  const std::string key = key_file(directory, "key", KEY);
  const std::string other = key_file(directory, "other", KEY + "0");
  struct Case {
    std::string server_key;
    std::string client_key;
    bool measured;
  };
  for (const Case& each : {Case{key, "", false}, Case{key, other, false}, Case{"", key, true}}) {
    SCOPED_TRACE(each.server_key + " / " + each.client_key);
    const std::uint16_t port = testing::free_udp_port();
    std::vector<std::string> server_command{LUMORX_PATH, "--reply", "--idle=1",
                                            std::to_string(port)};
    if (!each.server_key.empty()) server_command.push_back("--key-file=" + each.server_key);
    Process server(server_command);
    ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.errors();
    std::vector<std::string> client_command{LUMOTX_PATH,          "--wait=2", "127.0.0.1",
                                            std::to_string(port), "1",        "20"};
    if (!each.client_key.empty()) client_command.push_back("--key-file=" + each.client_key);
    for (int run = 0; run < 2; ++run) {
      Process client(client_command);
      EXPECT_EQ(3, client.wait(60s)) << client.errors();
      if (each.measured) {
        EXPECT_EQ(
            "lumotx: no result within 2 s: lumorx must run with --reply, and with --idle on a "
            "lossy path (1 result without this key's hash, forged or from a lumorx without "
            "--key-file, passed over)\n",
            client.errors());
      }
    }
    server.signal(SIGTERM);
    EXPECT_EQ(0, server.wait());
    EXPECT_EQ(each.measured ? 2U : 0U, testing::count_of(server.output(), "Reading ..."));
    // Told once, then only counted. (An ordinary user's lumorx also notes
    // its small queue at start-up.)
    EXPECT_EQ(each.measured ? 0U : 1U,
              testing::count_of(server.errors(),
                                "Note: an announcement from 127.0.0.1 without this key's hash was "
                                "ignored (lumotx needs the same --key-file); later ones are only "
                                "counted in the results\n"))
        << server.errors();
  }
}

// A stand-in for lumorx that reads the sealed announcement, as anyone on
// the path can, and answers with every forgery open to one without the key
// (the plain result, one sealed with another key, a sealed one changed
// after sealing), then, where asked, with the true one.
TEST(KeyTest, AResultWithoutTheKeysHashIsPassedOver) {
  testing::TemporaryDirectory directory;
  const std::string path = key_file(directory, "key", KEY);
  const std::vector<std::uint8_t> key = bytes_of(KEY);
  UdpSocket stand_in(AF_INET);
  ASSERT_TRUE(testing::succeeded(stand_in.bind(0, htonl(INADDR_LOOPBACK))));
  for (const bool answers : {false, true}) {
    SCOPED_TRACE(answers ? "then the true result" : "forgeries only");
    Process client({LUMOTX_PATH, "--wait=2", "--key-file=" + path, "127.0.0.1",
                    std::to_string(stand_in.local_port()), "1", "3"});
    std::uint8_t bytes[KEYED_SIZE + 1];
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    ASSERT_EQ(WaitResult::readable, stand_in.wait_readable(10s));
    const long length = ::recvfrom(stand_in.fd(), bytes, sizeof bytes, 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_size);
    ASSERT_EQ(KEYED_SIZE, length) << "as long as a sealed result";
    ASSERT_TRUE(keyed_announcement(bytes, length, key));
    const std::uint64_t identity = announcement_identity(bytes, length).value_or(0);
    for (int datagrams = 0; datagrams < 3;) {
      ASSERT_EQ(WaitResult::readable, stand_in.wait_readable(10s));
      std::uint8_t test[DATAGRAM_SIZE];
      if (stand_in.receive_bytes(test, sizeof test).value_or(0) == DATAGRAM_SIZE) ++datagrams;
    }
    const ResultMessage forged{1, 3, 0, 0, 0, 3, 0, 0, identity, 0};
    const ResultMessage own{1, 3, 3, 0, 0, 0, 0, 10, identity, 0};
    const ResultDatagram plain = fill_result(forged);
    const KeyedDatagram other_key = fill_keyed_result(forged, bytes_of(KEY + "0"));
    KeyedDatagram changed = fill_keyed_result(own, key);
    changed[FIRST_FIELD_OFFSET + 8] = 0;  // received: 0
    const KeyedDatagram sealed = fill_keyed_result(own, key);
    const SocketAddress client_address = socket_address_of(from);
    std::vector<std::span<const std::uint8_t>> answers_sent{plain, other_key, changed};
    if (answers) answers_sent.emplace_back(sealed);
    for (const std::span<const std::uint8_t> datagram : answers_sent) {
      ASSERT_TRUE(testing::succeeded(
          stand_in.send_bytes(datagram.data(), datagram.size(), client_address)));
    }
    EXPECT_EQ(answers ? 0 : 3, client.wait(60s)) << client.errors();
    if (answers) {
      EXPECT_NE(std::string::npos, client.output().find("Received number of packets - 3\n"))
          << client.output();
    } else {
      EXPECT_EQ(
          "lumotx: no result within 2 s: lumorx must run with --reply, and with --idle on a "
          "lossy path (3 results without this key's hash, forged or from a lumorx without "
          "--key-file, passed over)\n",
          client.errors());
    }
  }
}

TEST(KeyTest, AKeyFileThatIsNoSecretOrNoKeyIsRefused) {
  testing::TemporaryDirectory directory;
  const std::string open_to_all = key_file(directory, "open", KEY, 0644);
  const std::string short_key = key_file(directory, "short", "0123456789\n");
  const std::uint16_t port = testing::free_udp_port();
  struct Case {
    std::string path;
    std::string why;
  };
  for (const Case& each :
       {Case{open_to_all, "other users may read or change it (chmod 600 it)"},
        Case{short_key,
             "it holds fewer than 16 bytes of key (make one with: openssl rand -hex 32 >FILE)"},
        Case{directory.path() + "/none", "No such file or directory"}}) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{LUMOTX_PATH, "--key-file=" + each.path, "127.0.0.1",
                                   std::to_string(port), "1", "1"},
          std::vector<std::string>{LUMORX_PATH, "--key-file=" + each.path, std::to_string(port)}}) {
      Process program(command);
      EXPECT_EQ(1, program.wait(30s));
      const std::string name = command[0] == LUMOTX_PATH ? "lumotx" : "lumorx";
      EXPECT_EQ(name + ": cannot use the key file " + each.path + ": " + each.why + "\n",
                program.errors());
      EXPECT_EQ("", program.output()) << "nothing printed, nothing sent";
    }
  }
}

}  // namespace
}  // namespace lumo
