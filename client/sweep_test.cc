#include "client/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace lumo {
namespace {

constexpr int THREADS = 10;

// A model path: a buffer of `capacity` datagrams, and beyond it everything
// lost; with `rare_loss`, any trial loses one datagram with that chance.
struct ModelPath {
  std::int64_t capacity;
  double rare_loss = 0;
  std::mt19937 random{42};

  std::optional<Trial> operator()(std::int32_t packets) {
    Trial trial{THREADS, packets};
    const std::int64_t expected = trial.expected();
    std::int64_t received = std::min(expected, capacity);
    if (std::bernoulli_distribution(rare_loss)(random) && received > 0) --received;
    trial.received = static_cast<std::int32_t>(received);
    return trial;
  }
};

std::int32_t median(std::vector<std::int32_t> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST(SweepTest, FindsTheLargestWholeBurstToOnePacketPerThread) {
  struct Case {
    const char* what;
    std::int64_t capacity;
    double rare_loss;
    std::int32_t largest_whole;  // packets per thread, the median over the repeats
    bool never_lost;
  };
  const Case cases[] = {
      {"a threshold", 5'678, 0, 567, false},
      {"a threshold on a power of two", 640, 0, 64, false},
      {"a threshold with rare random loss", 5'678, 0.02, 567, false},
      {"a path that never loses", 10'000'000, 0, 10'000, true},
      {"a path that always loses", 0, 0, 0, false},
      {"a path that loses above one packet per thread", 15, 0, 1, false},
  };
  const int most_trials = static_cast<int>(2 * std::log2(10'000.0)) + 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelPath path{c.capacity, c.rare_loss};
    int trials = 0;
    const Sweep found = sweep(5, 1, 10'000, [&](std::int32_t packets, int) {
      ++trials;
      return path(packets);
    });
    EXPECT_EQ(SweepEnd::done, found.end);
    ASSERT_EQ(5u, found.largest_whole.size());
    EXPECT_EQ(c.largest_whole, median(found.largest_whole));
    EXPECT_EQ(c.never_lost, found.never_lost);
    EXPECT_LE(trials, 5 * most_trials);
    EXPECT_EQ(static_cast<std::size_t>(trials), found.trials.size());
    if (c.rare_loss == 0) {
      // Without chance the repeats agree.
      EXPECT_EQ(found.largest_whole.front(), found.largest_whole.back());
    }
  }
}

TEST(SweepTest, HostDropsOrAMissingResultEndTheSearchAtOnce) {
  struct Case {
    const char* what;
    Trial trial;
    bool result;
    SweepEnd end;
  };
  const Case cases[] = {
      {"lumorx's queue dropped", {THREADS, 0, 0, 3}, true, SweepEnd::receiver_host_drops},
      {"this host could not send", {THREADS, 0, 0, 0, 7}, true, SweepEnd::sender_host_drops},
      {"this host's queues dropped unseen",
       [] {
         Trial trial{THREADS};
         trial.sender_host_drops = 64;
         return trial;
       }(),
       true, SweepEnd::sender_host_drops},
      {"lumorx's host dropped below its socket",
       [] {
         Trial trial{THREADS};
         trial.receiver_below_socket = 5;
         return trial;
       }(),
       true, SweepEnd::receiver_host_drops},
      {"no result", {}, false, SweepEnd::no_result},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int trials = 0;
    const Sweep found = sweep(5, 1, 10'000, [&](std::int32_t packets, int) -> std::optional<Trial> {
      // Whole up to the fourth trial, which goes wrong.
      if (++trials < 4) return Trial{THREADS, packets, THREADS * packets};
      if (!c.result) return std::nullopt;
      Trial trial = c.trial;
      trial.packets = packets;
      return trial;
    });
    EXPECT_EQ(c.end, found.end);
    // A missing result is asked for again, as often in a row as the
    // search's budget allows (5 after 3 trials), before the search stops.
    EXPECT_EQ(c.result ? 4 : 4 + 5, trials);
    EXPECT_EQ(c.result ? 0 : 5, found.trials_repeated);
    EXPECT_TRUE(found.largest_whole.empty());
  }
}

TEST(SweepTest, ALostResultCostsTheTrialNotTheSearch) {
  struct Case {
    const char* what;
    int lost_in_a_row;  // from the 30th call on, in the second search; -1: every one from there
    SweepEnd end;
    std::size_t searches;
    int repeated;
  };
  const Case cases[] = {
      {"a result lost once", 1, SweepEnd::done, 5, 1},
      {"a result lost twice", 2, SweepEnd::done, 5, 2},
      {"a result lost as often as it is asked for again", 5, SweepEnd::done, 5, 5},
      {"results lost from then on", -1, SweepEnd::no_result, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelPath path{5'678};
    int calls = 0;
    std::vector<std::int32_t> asked;
    const Sweep found = sweep(5, 1, 10'000, [&](std::int32_t packets, int) -> std::optional<Trial> {
      ++calls;
      asked.push_back(packets);
      if (calls >= 30 && (c.lost_in_a_row < 0 || calls < 30 + c.lost_in_a_row)) {
        return std::nullopt;
      }
      return path(packets);
    });
    EXPECT_EQ(c.end, found.end);
    EXPECT_EQ(c.searches, found.largest_whole.size());
    EXPECT_EQ(c.repeated, found.trials_repeated);
    EXPECT_TRUE(found.results_came);
    // The same trial each time it goes again (call 30 is asked[29]).
    for (int i = 29; i <= 29 + c.repeated; ++i) EXPECT_EQ(asked[29], asked[i]);
    for (const std::int32_t largest : found.largest_whole) EXPECT_EQ(567, largest);
  }
}

TEST(SweepTest, DoublesThenBisects) {
  std::vector<std::int32_t> tried;
  ModelPath path{std::int64_t{THREADS} * 5};
  sweep(1, 1, 10'000, [&](std::int32_t packets, int) {
    tried.push_back(packets);
    return path(packets);
  });
  // Then the small bursts: 20 of 1 packet per thread (200 datagrams), a
  // fifth of the largest whole burst; 4 would be more than a quarter of it.
  std::vector<std::int32_t> expected = {1, 2, 4, 8, 6, 5};
  expected.insert(expected.end(), 20, 1);
  EXPECT_EQ(expected, tried);
}

// A result lost now and then, at random, costs its trial again each time,
// not the search: one in five lost over the whole of five searches.
TEST(SweepTest, ResultsLostNowAndThenStopNoSearch) {
  ModelPath path{5'678};
  std::mt19937 random(5);
  std::bernoulli_distribution lost(0.2);
  int calls = 0;
  const Sweep found = sweep(5, 1, 10'000, [&](std::int32_t packets, int) -> std::optional<Trial> {
    ++calls;
    if (lost(random)) return std::nullopt;
    return path(packets);
  });
  EXPECT_EQ(SweepEnd::done, found.end);
  EXPECT_EQ(5u, found.largest_whole.size());
  EXPECT_GT(found.trials_repeated, 10);
  EXPECT_EQ(calls, static_cast<int>(found.trials.size()) + found.trials_repeated);
  for (const std::int32_t largest : found.largest_whole) EXPECT_EQ(567, largest);
}

// Random loss that the small bursts missed (they lose nothing a few times
// in four at 1%): two of three searches stopped at a burst of 16 packets a
// thread that lost one datagram, while the third found the buffer of 62.
// The searches go again past such loss, and find the buffer.
TEST(SweepTest, RandomLossTheSmallBurstsMissedStillSendsTheSearchesPast) {
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "two of three stopped early" : "one of three");
    ModelPath path{std::int64_t{THREADS} * 62};
    const Sweep found = sweep(3, 1, 10'000, [&](std::int32_t packets, int search) {
      std::optional<Trial> trial = path(packets);
      const bool stops = search == 1 || (early && search == 2);
      if (packets == 16 && stops) --trial->received;
      return trial;
    });
    EXPECT_EQ(SweepEnd::done, found.end);
    EXPECT_EQ(0, found.small_burst_lost);
    EXPECT_EQ(early, found.searched_past_random_loss);
    if (early) {
      // Two datagrams lost of all the bursts below 56 packets a thread.
      EXPECT_GT(found.random_share, 0);
      EXPECT_LT(found.random_share, 0.01);
      EXPECT_EQ((std::vector<std::int32_t>{62, 62, 62}), found.largest_whole);
    } else {
      EXPECT_EQ(62, median(found.largest_whole)) << "the median stands";
    }
  }
}

}  // namespace
}  // namespace lumo
