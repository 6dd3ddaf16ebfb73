#include "server/queue_charge.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(QueueChargeTest, ATrainCostsLessThanItsDatagramsSentSingly) {
  const std::optional<QueueCharge> charge = measure_queue_charge();
  if (!charge) GTEST_SKIP() << "no loopback trains or queue accounting here";
  // A 24-byte datagram costs a buffer and its bookkeeping.
  EXPECT_GT(charge->single, 24);
  EXPECT_LT(charge->single, 4096);
  EXPECT_GT(charge->train, charge->single);
  EXPECT_LT(charge->train, TRAIN_SEGMENTS * charge->single / 4);
}

}  // namespace
}  // namespace lumo
