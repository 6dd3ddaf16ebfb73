#include "client/bottleneck_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo {
namespace {

// Trials through a shaper of 1000 datagrams a second whose bucket lets
// `bucket` through at once: received = bucket + 1 + 1000 x spread.
std::vector<Arrivals> shaped(double bucket, std::vector<double> received) {
  std::vector<Arrivals> trials;
  for (const double r : received) trials.push_back({r, (r - 1 - bucket) / 1000});
  return trials;
}

TEST(BottleneckRateTest, TheSlopeIsTheRateWhateverTheBucket) {
  struct Case {
    const char* what;
    std::vector<Arrivals> busy;
    std::optional<double> rate;
    double within = 1e-6;  // a share of the rate
  };
  std::vector<Arrivals> with_outliers = shaped(24, {300, 320, 340, 360, 380, 400, 420});
  with_outliers[1].spread_seconds *= 1.5;  // a late timer stretched it
  with_outliers[4].received -= 30;         // a receiver that fell behind
  const Case cases[] = {
      {"no bucket", shaped(0, {100, 150, 200, 400}), 1000},
      {"a bucket of 24, a tenth of the trials", shaped(24, {260, 280, 300, 520}), 1000},
      {"two trials off the line among seven", with_outliers, 1000, 0.02},
      {"no trial a tenth above another", shaped(24, {300, 310, 320}), std::nullopt},
      {"one trial", shaped(0, {100}), std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<double> rate = rate_by_slope(c.busy);
    ASSERT_EQ(c.rate.has_value(), rate.has_value());
    if (c.rate) {
      EXPECT_NEAR(*c.rate, *rate, c.within * *c.rate);
    }
  }
}

TEST(BottleneckRateTest, ManyTrialsAreChosenEvenly) {
  std::vector<double> received;
  for (int i = 0; i < 5000; ++i) received.push_back(100 + i);
  const std::optional<double> rate = rate_by_slope(shaped(10, received));
  ASSERT_TRUE(rate);
  EXPECT_NEAR(1000, *rate, 1e-6);
}

}  // namespace
}  // namespace lumo
