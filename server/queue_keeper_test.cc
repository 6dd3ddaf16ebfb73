#include "server/queue_keeper.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace lumo {
namespace {

int queue_of(const UdpSocket& socket) {
  int size = 0;
  socklen_t length = sizeof size;
  ::getsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &size, &length);
  return size;
}

// Binds `socket` to loopback with a tiny queue and sends it more than
// that holds: its queue's drops, where the system tells.
std::optional<std::uint32_t> overflow(UdpSocket& socket) {
  if (!socket.bind(0, htonl(INADDR_LOOPBACK)).ok()) return std::nullopt;
  (void)socket.request_receive_buffer(2048);  // the smallest the system gives
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(socket.local_port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  const char bytes[1000] = {};
  for (int i = 0; i < 64; ++i) {
    ::sendto(sender, bytes, sizeof bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ::close(sender);
  return socket.dropped_datagrams();
}

// A round of timed asks over `full` and `empty` after an untimed one: the
// round tells what the queues had dropped as they were sized, an ask after
// it keeps that, and a new round starts from nothing.
void expect_round_drops(QueueKeeper& queue, const UdpSocket& full, std::uint32_t dropped,
                        const UdpSocket& empty) {
  queue.ask(full, 4096);
  queue.ask(full, 8192, true);
  queue.ask(empty, 8192, true);
  std::optional<QueueKeeper::Granted> granted = queue.granted();
  ASSERT_TRUE(granted);
  EXPECT_EQ(std::optional<std::uint64_t>(dropped), granted->dropped_when_timed);
  queue.ask(full, 4096);
  granted = queue.granted();
  ASSERT_TRUE(granted);
  EXPECT_EQ(std::optional<std::uint64_t>(dropped), granted->dropped_when_timed);
  queue.ask(empty, 4096, true);
  granted = queue.granted();
  ASSERT_TRUE(granted);
  EXPECT_EQ(std::optional<std::uint64_t>(0), granted->dropped_when_timed);
}

long rmem_max() {
  long value = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> value;
  return value;
}

TEST(QueueKeeperTest, InThisProcessAnAskIsMetAtOnceAsFarAsTheLimitAllows) {
  UdpSocket socket;
  QueueKeeper queue;
  const std::chrono::nanoseconds before = since_epoch();
  queue.ask(socket, 4096);
  const std::optional<QueueKeeper::Granted> granted = queue.granted();
  ASSERT_TRUE(granted);
  EXPECT_EQ(queue_of(socket), granted->bytes);
  EXPECT_EQ(8192, granted->bytes);  // the kernel doubles the ask
  EXPECT_EQ(0, granted->timed_at.count());
  // A timed ask and one after it: the last one's size, the timed one's
  // time.
  queue.ask(socket, 6000, true);
  const std::chrono::nanoseconds between = since_epoch();
  queue.ask(socket, 5000);
  const std::optional<QueueKeeper::Granted> both = queue.granted();
  ASSERT_TRUE(both);
  EXPECT_EQ(10000, both->bytes);
  EXPECT_GE(both->timed_at, before);
  EXPECT_LE(both->timed_at, between);
}

TEST(QueueKeeperTest, InThisProcessARoundTellsWhatItsQueuesHadDropped) {
  UdpSocket full{AF_INET};
  UdpSocket empty{AF_INET};
  const std::optional<std::uint32_t> dropped = overflow(full);
  if (!dropped) GTEST_SKIP() << "this system does not tell a socket's drops";
  ASSERT_GT(*dropped, 0U);
  QueueKeeper queue;
  expect_round_drops(queue, full, *dropped, empty);
}

// A keeper where this process may force a queue's size: root.
class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root holds the privilege a keeper keeps";
    ASSERT_TRUE(first.valid() && second.valid());
    ASSERT_TRUE(queue.start(first, second));
  }
  UdpSocket first{AF_INET6};
  UdpSocket second{AF_INET};
  QueueKeeper queue;
};

TEST_F(KeeperTest, SizesEitherSocketBeyondTheLimitUntilItKeepsOnlyOne) {
  const int beyond = static_cast<int>(rmem_max()) + 1'000'000;
  for (const UdpSocket* socket : {&first, &second}) {
    queue.ask(*socket, beyond);
    const std::optional<QueueKeeper::Granted> granted = queue.granted();
    ASSERT_TRUE(granted);
    EXPECT_EQ(2 * beyond, granted->bytes);
    EXPECT_EQ(2 * beyond, queue_of(*socket));
  }
  queue.keep_only(first);
  const std::chrono::nanoseconds before = since_epoch();
  queue.ask(first, 100'000, true);
  queue.ask(first, 110'000);
  const std::optional<QueueKeeper::Granted> granted = queue.granted();
  ASSERT_TRUE(granted);
  EXPECT_EQ(220'000, queue_of(first));
  // When the keeper met the timed ask.
  EXPECT_GE(granted->timed_at, before);
  EXPECT_LE(granted->timed_at, since_epoch());
  EXPECT_TRUE(queue.keeping());
}

TEST_F(KeeperTest, ARoundTellsWhatItsQueuesHadDroppedAsTheKeeperSizedThem) {
  const std::optional<std::uint32_t> dropped = overflow(second);
  if (!dropped) GTEST_SKIP() << "this system does not tell a socket's drops";
  ASSERT_GT(*dropped, 0U);
  expect_round_drops(queue, second, *dropped, first);
}

TEST_F(KeeperTest, EndsWithItsOwnerAndHoldsOnlyTheQueuesPrivilege) {
  const int keeper = queue.process();
  ASSERT_GT(keeper, 0);
  std::ifstream status("/proc/" + std::to_string(keeper) + "/status");
  std::string line;
  std::string effective;
  std::string permitted;
  std::string bounding;
  std::string no_new_privs;
  while (std::getline(status, line)) {
    if (line.starts_with("CapEff:")) effective = line.substr(7);
    if (line.starts_with("CapPrm:")) permitted = line.substr(7);
    if (line.starts_with("CapBnd:")) bounding = line.substr(7);
    if (line.starts_with("NoNewPrivs:")) no_new_privs = line.substr(11);
  }
  // CAP_NET_ADMIN is bit 12; nothing else, and nothing to gain.
  EXPECT_EQ("\t0000000000001000", effective);
  EXPECT_EQ("\t0000000000001000", permitted);
  EXPECT_EQ("\t0000000000000000", bounding);
  EXPECT_EQ("\t1", no_new_privs);
  // Gone at once with the owner, not left behind.
  { QueueKeeper gone = std::move(queue); }
  EXPECT_NE(0, ::kill(keeper, 0));
}

TEST_F(KeeperTest, AKeeperThatIsGoneLeavesTheSizingToThisProcess) {
  const int keeper = queue.process();
  ASSERT_EQ(0, ::kill(keeper, SIGKILL));
  ASSERT_EQ(keeper, ::waitpid(keeper, nullptr, 0));
  queue.ask(first, 3000);
  const std::optional<QueueKeeper::Granted> granted = queue.granted();
  ASSERT_TRUE(granted);
  EXPECT_EQ(6000, granted->bytes);
  EXPECT_FALSE(queue.keeping());
}

}  // namespace
}  // namespace lumo
