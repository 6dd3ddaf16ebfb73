// The search's figures as a pure function of its trials: what a table of
// searches (whole, lossy, with lost results, with random losses) comes to.
#include "client/sweep_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "tests/sweep_model.h"

namespace lumo {
namespace {

using testing::shaped_sweep;
using testing::shaped_trial;

// 10 threads before 1000 datagrams a second behind 3000 of buffer, fed at
// 100,000 a second; every third result lost on the way back where asked.
Sweep shaped_with_lost_results(bool lose) {
  int call = 0;
  return sweep(3, 1, 10'000, [&](std::int32_t packets, int) -> std::optional<Trial> {
    if (lose && ++call % 3 == 0) return std::nullopt;
    return shaped_trial(10, packets, 1000, 3000, 100'000);
  });
}

// One thread before 1000 datagrams a second behind 62 of buffer, 1% of the
// datagrams lost at random.
Sweep shaped_with_random_loss() {
  std::mt19937 random(7);
  return sweep(5, 1, 10'000, [&](std::int32_t packets, int) {
    Trial trial = shaped_trial(1, packets, 1000, 62, 100'000);
    std::binomial_distribution<std::int32_t> lost(trial.received, 0.01);
    trial.received -= lost(random);
    return std::optional(trial);
  });
}

TEST(SweepFiguresTest, ATableOfSearches) {
  Sweep never;
  never.never_lost = true;
  never.largest_whole = {10'000};
  never.trials = {Trial{1, 10'000, 10'000}};
  struct Case {
    const char* what;
    Sweep found;
    std::int32_t threads;
    std::int32_t size;
    bool ipv6;
    Layers datagram_bytes;
    std::optional<double> largest_whole;  // the median, in datagrams
    std::optional<double> rate;           // datagrams a second
    std::optional<double> buffer;         // datagrams
    bool random_loss;
  };
  const Case cases[] = {
      {"never lost", never, 1, 24, true, {72, 86, 110}, 10'000, {}, {}, false},
      {"a shaped path",
       shaped_sweep(1000, 3000, 100'000),
       10,
       1472,
       false,
       {1500, 1514, 1538},
       3030,
       1000,
       3000,
       false},
      {"results lost on the way back",
       shaped_with_lost_results(true),
       10,
       1472,
       false,
       {1500, 1514, 1538},
       3030,
       1000,
       3000,
       false},
      {"1% random loss beside a queue of 62",
       shaped_with_random_loss(),
       1,
       512,
       false,
       {540, 554, 578},
       {},
       1000,
       62,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SweepFigures figures = sweep_figures(c.found, c.threads, c.size, c.ipv6);
    EXPECT_EQ(c.datagram_bytes.ip, figures.datagram_bytes.ip);
    EXPECT_EQ(c.datagram_bytes.frame, figures.datagram_bytes.frame);
    EXPECT_EQ(c.datagram_bytes.wire, figures.datagram_bytes.wire);
    EXPECT_EQ(c.found.never_lost, figures.never_lost);
    EXPECT_EQ(c.random_loss, figures.random_loss);
    if (c.largest_whole) {
      ASSERT_TRUE(figures.largest_whole);
      EXPECT_NEAR(*c.largest_whole, figures.largest_whole->median, 10);
      EXPECT_EQ(static_cast<std::int64_t>(figures.largest_whole->median) *
                    static_cast<std::int64_t>(c.datagram_bytes.ip),
                figures.largest_whole_bytes);
    }
    EXPECT_EQ(c.rate.has_value(), figures.bottleneck_datagrams_per_second.has_value());
    EXPECT_EQ(c.rate.has_value(), figures.bottleneck_bits_per_second.has_value());
    if (c.rate && figures.bottleneck_datagrams_per_second && figures.bottleneck_bits_per_second) {
      const double rate = *figures.bottleneck_datagrams_per_second;
      EXPECT_NEAR(*c.rate, rate, 0.02 * *c.rate);
      // Each layer's bits from the same rate.
      EXPECT_DOUBLE_EQ(rate * c.datagram_bytes.ip * 8, figures.bottleneck_bits_per_second->ip);
      EXPECT_DOUBLE_EQ(rate * c.datagram_bytes.frame * 8,
                       figures.bottleneck_bits_per_second->frame);
      EXPECT_DOUBLE_EQ(rate * c.datagram_bytes.wire * 8, figures.bottleneck_bits_per_second->wire);
    }
    EXPECT_EQ(c.buffer.has_value(), figures.implied_buffer_datagrams.has_value());
    if (c.buffer && figures.implied_buffer_datagrams && figures.implied_buffer_bytes &&
        figures.implied_buffer_ms) {
      const double buffer = *figures.implied_buffer_datagrams;
      EXPECT_NEAR(*c.buffer, buffer, 0.05 * *c.buffer);
      EXPECT_DOUBLE_EQ(buffer * c.datagram_bytes.frame, figures.implied_buffer_bytes->frame);
      EXPECT_DOUBLE_EQ(1000 * buffer / *figures.bottleneck_datagrams_per_second,
                       *figures.implied_buffer_ms);
      ASSERT_TRUE(figures.lossy_send_pace);
      EXPECT_NEAR(100'000, *figures.lossy_send_pace, 1);
    }
    // A mark for each trial: those that lost at random, below a whole
    // burst or as a small burst.
    ASSERT_EQ(c.found.trials.size(), figures.lost_at_random.size());
    int random = 0;
    int small_lost = 0;
    for (std::size_t i = 0; i < c.found.trials.size(); ++i) {
      const Trial& trial = c.found.trials[i];
      random += figures.lost_at_random[i] ? 1 : 0;
      small_lost += trial.small_burst && !trial.whole() ? 1 : 0;
      if (trial.whole()) {
        EXPECT_FALSE(figures.lost_at_random[i]) << i;
      }
    }
    EXPECT_EQ(figures.losses_below_whole + small_lost, random);
    EXPECT_EQ(c.random_loss, random > 0);
  }
}

// A shaper's bucket passes at once: each trial's own pace overstates the
// rate by the bucket's share of what arrived (here 24 of about 280, 9%),
// the slope between trials does not; the buffer then holds the bucket too.
TEST(SweepFiguresTest, AShapersBucketIsNotTakenForItsRate) {
  const Sweep found = sweep(3, 1, 10'000, [](std::int32_t packets, int) {
    return std::optional(shaped_trial(1, packets, 1000, 250, 30'000, 24));
  });
  const SweepFigures figures = sweep_figures(found, 1, 24, false);
  ASSERT_TRUE(figures.bottleneck_datagrams_per_second);
  EXPECT_NEAR(1000, *figures.bottleneck_datagrams_per_second, 5);
  ASSERT_TRUE(figures.implied_buffer_datagrams);
  EXPECT_NEAR(274, *figures.implied_buffer_datagrams, 1.5);
}

// The trial that a host's own drops ended the search with lost what the path
// did not: it is kept out of the rate, the buffer and the random loss.
TEST(SweepFiguresTest, AHostsOwnDropsStayOutOfThePathsFigures) {
  struct Case {
    const char* what;
    void (*drop)(Trial&);
  };
  const Case cases[] = {
      {"lumorx's queue", [](Trial& trial) { trial.receiver_drops = 400; }},
      {"below lumorx's socket", [](Trial& trial) { trial.receiver_below_socket = 400; }},
      {"this host's queues", [](Trial& trial) { trial.sender_host_drops = 400; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int number = 0;
    const Sweep found = sweep(1, 1, 10'000, [&](std::int32_t packets, int) {
      Trial trial = shaped_trial(10, packets, 1000, 3000, 100'000);
      // The first lossy trial: a host dropped 400 more, at the path's pace.
      if (++number == 10) {
        c.drop(trial);
        trial.received -= 400;
      }
      return std::optional(trial);
    });
    ASSERT_EQ(10u, found.trials.size());
    ASSERT_FALSE(found.trials.back().whole());
    const SweepFigures figures = sweep_figures(found, 10, 1472, false);
    EXPECT_EQ(0, figures.lossy_trials);
    EXPECT_FALSE(figures.implied_buffer_datagrams);
    EXPECT_EQ(0, figures.losses_below_whole);
  }
}

// Datagrams larger than the route's MTU leave as fragments, each with its
// own IP header and frame: 4000 bytes over IPv4 at MTU 1500 are 4110 bytes
// of frames, 1472 over IPv6 two fragments of 48 bytes of headers each.
TEST(SweepFiguresTest, FragmentsCountTheirOwnHeaders) {
  struct Case {
    std::int32_t size;
    bool ipv6;
    int mtu;
    Layers bytes;
    int packets;
  };
  const Case cases[] = {
      {4000, false, 1500, {4068, 4110, 4182}, 3},
      {1472, true, 1500, {1576, 1604, 1652}, 2},
      {1472, false, 1500, {1500, 1514, 1538}, 1},
      {4000, false, 0, {4028, 4042, 4066}, 1},
  };
  const Sweep found = shaped_sweep(1000, 300, 100'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.ipv6 ? " over IPv6" : " over IPv4"));
    const SweepFigures figures = sweep_figures(found, 10, c.size, c.ipv6, c.mtu);
    EXPECT_EQ(c.bytes.ip, figures.datagram_bytes.ip);
    EXPECT_EQ(c.bytes.frame, figures.datagram_bytes.frame);
    EXPECT_EQ(c.bytes.wire, figures.datagram_bytes.wire);
    EXPECT_EQ(c.packets, figures.packets_per_datagram);
    ASSERT_TRUE(figures.bottleneck_bits_per_second);
    EXPECT_DOUBLE_EQ(*figures.bottleneck_datagrams_per_second * c.bytes.frame * 8,
                     figures.bottleneck_bits_per_second->frame);
  }
}

// The random share and its bound: from the small bursts where they lost;
// where nothing was lost, the bound of what the finished probe rules out.
TEST(SweepFiguresTest, TheRandomShareAndItsBound) {
  const Sweep clean = shaped_sweep(1000, 300, 100'000);
  ASSERT_TRUE(clean.probe_finished);
  const SweepFigures none = sweep_figures(clean, 10, 24, false);
  EXPECT_FALSE(none.random_loss);
  EXPECT_EQ(0, none.random_lost);
  ASSERT_TRUE(none.random_share_bound);
  EXPECT_NEAR(1 - std::pow(0.05, 1.0 / static_cast<double>(clean.small_burst_datagrams)),
              *none.random_share_bound, 1e-9);
  Sweep cut = clean;
  cut.probe_finished = false;
  EXPECT_FALSE(sweep_figures(cut, 10, 24, false).random_share_bound)
      << "a probe cut short rules nothing out";
}

}  // namespace
}  // namespace lumo
