// The one capability of lumorx: it sizes the receive queue, and it is gone
// before the first datagram is read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/datagram.h"
#include "common/udp_socket.h"
#include "server/queue_size.h"
#include "server/receive_queue.h"
#include "tests/socket_memory.h"
#include "tests/status_checks.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::Output;
using testing::Process;
using testing::queue_size;
using testing::socket_memory;

const std::string LUMORX = LUMORX_PATH;
const std::string SETPRIV = "/usr/bin/setpriv";

// The capability sets and the no_new_privs flag of a process.
struct Privileges {
  std::uint64_t inheritable = ~0ull;
  std::uint64_t permitted = ~0ull;
  std::uint64_t effective = ~0ull;
  std::uint64_t bounding = ~0ull;
  std::uint64_t ambient = ~0ull;
  int no_new_privs = -1;
};

Privileges privileges_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Privileges found;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    std::uint64_t* set = key == "CapInh:"   ? &found.inheritable
                         : key == "CapPrm:" ? &found.permitted
                         : key == "CapEff:" ? &found.effective
                         : key == "CapBnd:" ? &found.bounding
                         : key == "CapAmb:" ? &found.ambient
                                            : nullptr;
    if (set != nullptr) fields >> std::hex >> *set;
    if (key == "NoNewPrivs:") fields >> found.no_new_privs;
  }
  return found;
}

long rmem_max() {
  long value = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> value;
  return value;
}

// A copy of lumorx that uid 65534 can run wherever the build tree is (it may
// sit under a directory of mode 0700), removed when the tests end.
class CopyForAnyone {
 public:
  CopyForAnyone() {
    std::error_code error;
    const std::string copy = directory_.path() + "/lumorx";
    std::filesystem::copy_file(LUMORX, copy, error);
    if (!directory_.path().empty() && !error && ::chmod(copy.c_str(), 0755) == 0) path_ = copy;
  }
  /// The copy, or the build's own lumorx where no copy could be made.
  const std::string& path() const { return path_.empty() ? LUMORX : path_; }

 private:
  testing::TemporaryDirectory directory_{0755};
  std::string path_;
};

const std::string& lumorx_for_anyone() {
  static const CopyForAnyone copy;
  return copy.path();
}

// lumorx on a free port as the unprivileged uid 65534, holding `caps` in its
// inheritable and ambient sets, with `options` before the port; started
// once it waits.
struct UnprivilegedServer {
  explicit UnprivilegedServer(const std::string& caps, std::vector<std::string> options = {})
      : port(testing::free_udp_port()),
        process(command(caps, std::move(options), port), Output::terminal) {
    started = process.read_until(testing::lumorx_startup_lines(port), 10s);
  }
  static std::vector<std::string> command(const std::string& caps, std::vector<std::string> options,
                                          std::uint16_t port) {
    std::vector<std::string> line = {SETPRIV,
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     "--inh-caps=" + caps,
                                     "--ambient-caps=" + caps,
                                     lumorx_for_anyone()};
    line.insert(line.end(), options.begin(), options.end());
    line.push_back(std::to_string(port));
    return line;
  }
  std::uint16_t port;
  Process process;
  bool started = false;
};

// The one child of process `pid`, or 0.
pid_t child_of(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

#define SKIP_UNLESS_ROOT_WITH_SETPRIV()                                               \
  if (::geteuid() != 0) GTEST_SKIP() << "starting lumorx as another user needs root"; \
  if (::access(SETPRIV.c_str(), X_OK) != 0) GTEST_SKIP() << "no setpriv here (util-linux)"

// The queue is modest while lumorx waits, holds the largest burst while one
// is read and is modest again after it; the capability that sizes it is
// held by the keeper alone, which holds nothing else and ends with lumorx.
TEST(LumorxPrivilegeTest, CapabilitySizesEachBurstsQueueAndIsGoneOnceItWaits) {
  SKIP_UNLESS_ROOT_WITH_SETPRIV();
  UnprivilegedServer server("+net_admin", {"--idle=1"});
  if (!server.started && server.process.errors().find("Permission denied") != std::string::npos) {
    GTEST_SKIP() << "uid 65534 cannot run " << lumorx_for_anyone();
  }
  ASSERT_TRUE(server.started) << server.process.output() << server.process.errors();
  // A note would be in the pipe before the first "Waiting ...", which has
  // been read.
  EXPECT_FALSE(server.process.read_errors_until("\n", 500ms))
      << "a queue for the largest burst needs no note: " << server.process.errors();
  const std::optional<long> waiting = queue_size(server.port);
  ASSERT_TRUE(waiting) << "ss tells no queue size here";
  EXPECT_GE(*waiting / QUEUED_DATAGRAM_BYTES, WAITING_DATAGRAMS);
  EXPECT_LT(*waiting / QUEUED_DATAGRAM_BYTES, LARGEST_BURST / 10);
  // The largest burst announced, and nothing sent: the phase waits.
  UdpSocket announcer;
  ASSERT_TRUE(
      testing::succeeded(announcer.send(fill_announcement({MAX_THREADS, MAX_PACKETS}),
                                        ipv4_socket_address(htonl(INADDR_LOOPBACK), server.port))));
  ASSERT_TRUE(server.process.read_until("Reading ...\n", 10s)) << server.process.output();
  std::optional<long> reading;
  for (int i = 0; i < 100 && (!reading || *reading == *waiting); ++i) {
    std::this_thread::sleep_for(10ms);
    reading = queue_size(server.port);
  }
  ASSERT_TRUE(reading);
  EXPECT_GE(*reading / QUEUED_DATAGRAM_BYTES, LARGEST_BURST);
  ASSERT_TRUE(server.process.read_until("Received number of packets - 0\n", 20s))
      << server.process.output();
  std::optional<long> after;
  for (int i = 0; i < 100 && (!after || *after != *waiting); ++i) {
    std::this_thread::sleep_for(10ms);
    after = queue_size(server.port);
  }
  EXPECT_EQ(waiting, after);

  const Privileges left = privileges_of(server.process.pid());
  EXPECT_EQ(0u, left.effective);
  EXPECT_EQ(0u, left.permitted);
  EXPECT_EQ(0u, left.inheritable);
  EXPECT_EQ(0u, left.ambient);
  EXPECT_EQ(1, left.no_new_privs);
  // setpriv became lumorx; its child is the keeper.
  const pid_t keeper = child_of(server.process.pid());
  ASSERT_GT(keeper, 0);
  const Privileges kept = privileges_of(keeper);
  const std::uint64_t net_admin = 1ull << 12;
  EXPECT_EQ(net_admin, kept.effective);
  EXPECT_EQ(net_admin, kept.permitted);
  EXPECT_EQ(0u, kept.inheritable);
  EXPECT_EQ(0u, kept.ambient);
  EXPECT_EQ(1, kept.no_new_privs);
  server.process.signal(SIGTERM);
  EXPECT_EQ(0, server.process.wait());
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(keeper) + "/status"));
}

TEST(LumorxPrivilegeTest, WithoutTheCapabilityTheNoteSaysWhatToDo) {
  SKIP_UNLESS_ROOT_WITH_SETPRIV();
  UnprivilegedServer server("-all");
  if (!server.started && server.process.errors().find("Permission denied") != std::string::npos) {
    GTEST_SKIP() << "uid 65534 cannot run " << lumorx_for_anyone();
  }
  ASSERT_TRUE(server.started) << server.process.output() << server.process.errors();
  if (rmem_max() >= QUEUE_REQUEST_BYTES) {
    EXPECT_FALSE(server.process.read_errors_until("\n", 500ms))
        << "net.core.rmem_max already allows the queue: " << server.process.errors();
    return;
  }
  server.process.read_errors_until("\n", 10s);
  const std::string& note = server.process.errors();
  EXPECT_TRUE(note.starts_with("Note: the receive queue holds only about ")) << note;
  EXPECT_NE(std::string::npos, note.find("'setcap cap_net_admin+p " + lumorx_for_anyone() + "'"))
      << note;
  EXPECT_NE(std::string::npos,
            note.find("net.core.rmem_max=" + std::to_string(QUEUE_REQUEST_BYTES)))
      << note;
  EXPECT_EQ(1u, testing::count_of(note, "\n"));
}

TEST(LumorxPrivilegeTest, RootEndsWithNoCapabilityAtAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root starts with every capability";
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX, std::to_string(port)}, Output::terminal);
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.output();
  const Privileges left = privileges_of(server.pid());
  EXPECT_EQ(0u, left.effective);
  EXPECT_EQ(0u, left.permitted);
  EXPECT_EQ(0u, left.inheritable);
  EXPECT_EQ(0u, left.ambient);
  EXPECT_EQ(0u, left.bounding);
  EXPECT_EQ(1, left.no_new_privs);
}

// A flood between measurements, while lumorx cannot read, holds no more of
// the host's memory than the waiting queue, however much root could have.
TEST(LumorxPrivilegeTest, AFloodWhileItWaitsHoldsNoMoreThanTheWaitingQueue) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may have a queue beyond net.core.rmem_max";
  const std::uint16_t port = testing::free_udp_port();
  Process server({LUMORX, std::to_string(port)});
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s)) << server.output();
  const std::optional<long> waiting = queue_size(port);
  if (!waiting) GTEST_SKIP() << "ss tells no queue size here";
  EXPECT_LT(*waiting / QUEUED_DATAGRAM_BYTES, LARGEST_BURST / 10);
  server.signal(SIGSTOP);
  ASSERT_TRUE(server.wait_until_stopped()) << "SIGSTOP did not stop lumorx";
  UdpSocket flood;
  const SocketAddress to = ipv4_socket_address(htonl(INADDR_LOOPBACK), port);
  const Datagram junk = testing::test_datagram(0, 0);
  // A flood of twice what the waiting queue holds: what the host cannot
  // take is dropped, as it may be. In rounds, each after the host's input
  // backlog has had a moment to drain into the queue, so that a busy host
  // (other tests' floods) still fills it.
  for (long i = 0; i < 2 * WAITING_DATAGRAMS; ++i) {
    (void)flood.send(junk, to);
    if (i % 256 == 255) std::this_thread::sleep_for(1ms);
  }
  const std::optional<long> held = socket_memory(port, "r");
  server.signal(SIGCONT);
  ASSERT_TRUE(held);
  EXPECT_GT(*held, *waiting / 2);
  EXPECT_LE(*held, *waiting + 65536);
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
}

TEST(LumorxPrivilegeTest, RootStillBindsAPortBelow1024) {
  // Every capability but the one that binds goes before the files are
  // checked; that one goes once the port is bound.
  if (::geteuid() != 0) GTEST_SKIP() << "only root binds a port below 1024";
  std::uint16_t port = 0;
  for (std::uint16_t candidate = 990; candidate > 900 && port == 0; --candidate) {
    UdpSocket probe(AF_INET6);
    if (probe.bind_any(candidate).ok()) port = candidate;
  }
  if (port == 0) GTEST_SKIP() << "no free port between 900 and 990";
  Process server({LUMORX, std::to_string(port)}, Output::terminal);
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s))
      << server.output() << server.errors();
  const Privileges left = privileges_of(server.pid());
  EXPECT_EQ(0u, left.effective);
  EXPECT_EQ(0u, left.permitted);
}

TEST(LumorxPrivilegeTest, WhatItsOwnQueueDroppedMarksTheMeasurementHostLimited) {
  // A stock queue: an ordinary user's lumorx as it is, root's as uid 65534
  // without capabilities.
  if (rmem_max() >= QUEUE_REQUEST_BYTES) {
    GTEST_SKIP() << "net.core.rmem_max allows a queue for the largest burst here";
  }
  const bool root = ::geteuid() == 0;
  if (root && ::access(SETPRIV.c_str(), X_OK) != 0) GTEST_SKIP() << "no setpriv here (util-linux)";
  testing::TemporaryDirectory directory(01777);
  const std::string results = directory.path() + "/results.jsonl";
  const std::string map = directory.path() + "/map.svg";
  const std::uint16_t port = testing::free_udp_port();
  std::vector<std::string> command = {lumorx_for_anyone(), "--idle=0.5", "--results=" + results,
                                      "--loss-map=" + map, std::to_string(port)};
  if (root) {
    command.insert(command.begin(), {SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "--inh-caps=-all"});
  }
  Process server(command);
  ASSERT_TRUE(server.read_until(testing::lumorx_startup_lines(port), 10s))
      << server.output() << server.errors();
  // What a measurement left in the files once its results line is there.
  const auto measure = [&](const std::string& threads, const std::string& packets,
                           std::size_t line) {
    Process client({LUMOTX_PATH, "127.0.0.1", std::to_string(port), threads, packets});
    EXPECT_EQ(0, client.wait(60s));
    std::istringstream lines(testing::read_lines(results, line, 60s));
    std::string last;
    for (std::size_t i = 0; i < line; ++i) std::getline(lines, last);
    return nlohmann::json::parse(last.empty() ? "{}" : last);
  };
  const std::string note = "so it does not measure the path";

  const nlohmann::json fits = measure("1", "10", 1);
  EXPECT_EQ(false, fits["host_limited"]) << fits.dump();
  EXPECT_EQ(std::string::npos, testing::read_file(map).find("host-limited"));
  EXPECT_FALSE(server.read_errors_until(note, 500ms)) << server.errors();

  const nlohmann::json overflows = measure("100", "10000", 2);
  if (overflows["host_drops"] == 0) GTEST_SKIP() << "this host read the largest burst in time";
  EXPECT_EQ(true, overflows["host_limited"]) << overflows.dump();
  EXPECT_GE(overflows["host_dropped_datagrams"]["at_least"].get<long>(),
            overflows["host_drops"].get<long>() > overflows["lost"].get<long>()
                ? overflows["lost"].get<long>()
                : overflows["host_drops"].get<long>());
  EXPECT_EQ(overflows["lost"], overflows["host_dropped_datagrams"]["at_most"]);
  EXPECT_NE(std::string::npos,
            testing::read_file(map).find("host-limited: not a path measurement"));
  EXPECT_TRUE(server.read_errors_until(note, 10s)) << server.errors();
  EXPECT_NE(std::string::npos, server.errors().find("'sysctl -w net.core.rmem_max="))
      << server.errors();
  server.signal(SIGTERM);
  EXPECT_EQ(0, server.wait());
}

}  // namespace
}  // namespace lumo
