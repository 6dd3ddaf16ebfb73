#include "client/loss_bound.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo {
namespace {

TEST(LossBoundTest, WhatRandomLossExplains) {
  struct Case {
    std::int64_t datagrams;
    double rate;
    std::int64_t most;
  };
  const Case cases[] = {
      {62, 0, 0},         {62, 0.01, 4}, {100, 0.01, 5}, {1000, 0.01, 21},
      {10000, 0.01, 132}, {62, 1, 62},   {0, 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.datagrams) + " at " + std::to_string(c.rate));
    EXPECT_EQ(c.most, random_loss_most(c.datagrams, c.rate, RANDOM_LOSS_QUANTILE));
  }
  // A full queue's loss lies far beyond: 62 of a burst of 124.
  EXPECT_LT(random_loss_most(124, 0.01, RANDOM_LOSS_QUANTILE), 62);
}

TEST(LossBoundTest, TheBoundOnARateFromWhatWasLost) {
  struct Case {
    std::int64_t sent;
    std::int64_t lost;
    double confidence;
    double bound;  // to four decimals
  };
  const Case cases[] = {
      // None lost: 1 - 0.05^(1/n), the rule of three for large n.
      {360, 0, 0.95, 0.0083},
      {3000, 0, 0.95, 0.0010},
      {200, 0, 0.99, 0.0228},
      // Clopper and Pearson's upper bounds.
      {360, 1, 0.95, 0.0131},
      {1000, 10, 0.95, 0.0169},
      {100, 100, 0.95, 1},
      {0, 0, 0.95, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lost) + " of " + std::to_string(c.sent));
    EXPECT_NEAR(c.bound, loss_rate_bound(c.sent, c.lost, c.confidence), 0.00005);
  }
}

}  // namespace
}  // namespace lumo
