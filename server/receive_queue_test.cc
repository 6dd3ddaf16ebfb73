#include "server/receive_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumo {
namespace {

std::string warning_for(long capacity) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  warn_about_small_queue(capacity, "/opt/lumo/lumorx", err);
  std::fclose(err);
  std::string warning(text, size);
  std::free(text);
  return warning;
}

TEST(ReceiveQueueTest, NoteWhenTheLargestBurstDoesNotFit) {
  EXPECT_EQ("", warning_for(LARGEST_BURST));
  EXPECT_EQ("", warning_for(QUEUE_DATAGRAMS));
  EXPECT_EQ(
      "Note: the receive queue holds only about 10082 datagrams, fewer than the 1000001 of the "
      "largest burst, and what does not fit is dropped by this host. For a queue that holds it, "
      "run lumorx as root, or give it the capability with "
      "'setcap cap_net_admin+p /opt/lumo/lumorx', or raise the limit with "
      "'sysctl -w net.core.rmem_max=420160416'\n",
      warning_for(10082));
  EXPECT_NE("", warning_for(LARGEST_BURST - 1));
  EXPECT_NE("", warning_for(0));
}

TEST(ReceiveQueueTest, TheNamedLimitGivesAQueueForTheLargestBurst) {
  // Linux grants twice what is asked, up to twice net.core.rmem_max.
  const long granted = 2L * QUEUE_REQUEST_BYTES;
  EXPECT_GE(granted / QUEUED_DATAGRAM_BYTES, LARGEST_BURST);
  // About 1% to spare, not more.
  EXPECT_LT(granted / QUEUED_DATAGRAM_BYTES, LARGEST_BURST + LARGEST_BURST / 50);
}

TEST(ReceiveQueueTest, PrivilegedServerHoldsTheLargestBurst) {
  UdpSocket socket;
  const long capacity = size_receive_queue(socket);
  if (::geteuid() != 0) GTEST_SKIP() << "the queue is capped at net.core.rmem_max";
  EXPECT_GE(capacity, LARGEST_BURST);
}

}  // namespace
}  // namespace lumo
