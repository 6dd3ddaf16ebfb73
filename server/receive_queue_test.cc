#include "server/receive_queue.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/batch_receiver.h"
#include "tests/status_checks.h"

namespace lumo {
namespace {

std::string warning_for(long capacity, std::optional<QueueCharge> charge = std::nullopt) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  warn_about_small_queue(capacity, charge, "/opt/lumo/lumorx", err);
  std::fclose(err);
  std::string warning(text, size);
  std::free(text);
  return warning;
}

TEST(ReceiveQueueTest, NoteWhenTheLargestBurstDoesNotFit) {
  EXPECT_EQ("", warning_for(LARGEST_BURST));
  EXPECT_EQ("", warning_for(QUEUE_DATAGRAMS));
  EXPECT_EQ(
      "Note: the receive queue holds only about 512 datagrams that arrive singly (856 bytes "
      "each), fewer than the 1000001 of the largest burst, and what does not fit is dropped by "
      "this host. For a queue that holds the largest burst, run lumorx as root, or give it the "
      "capability with 'setcap cap_net_admin+p /opt/lumo/lumorx', or raise the limit with "
      "'sysctl -w net.core.rmem_max=576373904'\n",
      warning_for(512));
  // With the charge of a train, what the queue holds of trains, and the
  // limit that serves them.
  EXPECT_EQ(
      "Note: the receive queue holds only about 512 datagrams that arrive singly (856 bytes "
      "each), or about 11840 that arrive in trains of 64 (2368 bytes a train, as from a sender "
      "on this host), fewer than the 1000001 of the largest burst, and what does not fit is "
      "dropped by this host. For a queue that holds the largest burst, run lumorx as root, or "
      "give it the capability with 'setcap cap_net_admin+p /opt/lumo/lumorx', or raise the "
      "limit with 'sysctl -w net.core.rmem_max=576373904' (bytes; 24914516 serve where the "
      "burst arrives in trains)\n",
      warning_for(512, QueueCharge{832, 2368}));
  EXPECT_NE("", warning_for(LARGEST_BURST - 1));
  EXPECT_NE("", warning_for(0));
}

TEST(ReceiveQueueTest, TheNamedLimitGivesAQueueForTheLargestBurst) {
  // Linux grants twice what is asked, up to twice net.core.rmem_max.
  const long granted = 2L * QUEUE_REQUEST_BYTES;
  EXPECT_GE(granted / QUEUED_DATAGRAM_BYTES, LARGEST_BURST);
  // About 1% to spare, not more, of what a queue is sure to hold.
  EXPECT_GE(held_bytes(granted) / QUEUED_DATAGRAM_BYTES, LARGEST_BURST);
  EXPECT_LT(held_bytes(granted) / QUEUED_DATAGRAM_BYTES, LARGEST_BURST + LARGEST_BURST / 50);
}

// Fills `queue` with datagrams of 24 bytes from `sender`, in trains or
// singly, until it drops; then how many it held.
long held_until_full(UdpSocket& queue, const UdpSocket& sender, bool trains) {
  const SocketAddress to = ipv4_socket_address(htonl(INADDR_LOOPBACK), queue.local_port());
  const std::vector<Datagram> train(TRAIN_SEGMENTS, fill_test_message(0));
  if (trains && !sender.set_segment_size(DATAGRAM_SIZE).ok()) return -1;
  for (int sent = 0; sent < 100000 && queue.dropped_datagrams().value_or(1) == 0; ++sent) {
    const Status status =
        trains ? sender.send_train(train.data(), TRAIN_SEGMENTS, to) : sender.send(train[0], to);
    if (!status.ok()) return -1;
  }
  BatchReceiver receiver;
  long held = 0;
  for (int got; (got = receiver.receive(queue, BatchReceiver::MAX_BATCH).value_or(0)) > 0;) {
    for (int i = 0; i < got; ++i) held += receiver.length(i) / DATAGRAM_SIZE;
  }
  return held;
}

TEST(ReceiveQueueTest, TheEstimatesMatchWhatAQueueOfThatSizeHolds) {
  const std::optional<QueueCharge> charge = measure_queue_charge();
  if (!charge) GTEST_SKIP() << "no loopback trains or queue accounting here";
  for (const bool trains : {false, true}) {
    SCOPED_TRACE(trains ? "trains" : "single datagrams");
    UdpSocket queue;
    UdpSocket sender;
    ASSERT_TRUE(testing::succeeded(queue.bind(0, htonl(INADDR_LOOPBACK))));
    ASSERT_TRUE(testing::succeeded(queue.enable_coalesced_reads()));
    // A stock queue, which any user may have.
    const int granted = queue.request_receive_buffer(212992 / 2).value_or(0);
    ASSERT_GT(granted, 0);
    const long held = held_until_full(queue, sender, trains);
    ASSERT_GT(held, 0);
    const long estimate = trains ? train_capacity(granted, *charge) : granted / charge->single;
    EXPECT_NEAR(static_cast<double>(held), static_cast<double>(estimate), 0.2 * held)
        << granted << " bytes of queue";
  }
}

TEST(ReceiveQueueTest, TheQueueIsTheMostTheKernelGrants) {
  UdpSocket socket;
  const long capacity = size_receive_queue(socket);
  int granted = 0;
  socklen_t length = sizeof granted;
  ASSERT_EQ(0, ::getsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &granted, &length));
  EXPECT_EQ(granted / 4 * 3 / QUEUED_DATAGRAM_BYTES, capacity);
  long rmem_max = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> rmem_max;
  if (::geteuid() != 0) {
    // An ordinary user gets what the limit allows, doubled.
    EXPECT_EQ(2 * std::min<long>(rmem_max, QUEUE_ASK_BYTES), granted);
    GTEST_SKIP() << "the queue is capped at net.core.rmem_max";
  }
  // Root forces the most the kernel takes: room for the largest burst of
  // single datagrams while what was read is still counted, and to spare.
  EXPECT_GE(granted, 2L * QUEUE_ASK_BYTES - 2);
  EXPECT_GE(capacity, LARGEST_BURST + LARGEST_BURST / 2);
}

}  // namespace
}  // namespace lumo
