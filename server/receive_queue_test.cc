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
  warn_about_small_queue(capacity, err);
  std::fclose(err);
  std::string warning(text, size);
  std::free(text);
  return warning;
}

TEST(ReceiveQueueTest, WarnsWhenTheDefaultBurstDoesNotFit) {
  EXPECT_EQ("", warning_for(10000));
  EXPECT_EQ("", warning_for(1000000));
  EXPECT_EQ(
      "Note: the receive queue holds only about 256 datagrams, less than a burst of 10000; "
      "net.core.rmem_max limits it, and what does not fit is dropped by this host\n",
      warning_for(256));
  EXPECT_NE("", warning_for(0));
}

TEST(ReceiveQueueTest, PrivilegedServerHoldsTheLargestBurst) {
  UdpSocket socket;
  const long capacity = size_receive_queue(socket);
  if (::geteuid() != 0) GTEST_SKIP() << "the queue is capped at net.core.rmem_max";
  EXPECT_GE(capacity, static_cast<long>(MAX_THREADS) * MAX_PACKETS);
}

}  // namespace
}  // namespace lumo
