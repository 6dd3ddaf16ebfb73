/*
 * Runs searches over a model path, or fills in a Sweep by hand, then passes it through
 * sweep_figures and sweep_summary and looks for the wording a user would read. Where a number
 * matters it is checked in the figures as well as in the text, so a wrong inference shows apart
 * from wrong wording. Most texts are matched as fragments of the summary, so rewording a sentence
 * there means changing it here too. The line for a single trial needs no search and is compared
 * whole.
 */
#include "client/sweep_report.h"

#include <gtest/gtest.h>

#include <random>

#include "client/result_deadline.h"
#include "tests/sweep_model.h"

namespace lumo {
namespace {

using testing::shaped_sweep;
using testing::shaped_trial;

TEST(SweepReportTest, TheBufferIsWhatArrivedLessWhatTheBottleneckForwarded) {
  // 1000 datagrams a second behind 3000 datagrams of buffer, fed at 100,000.
  const Sweep found = shaped_sweep(1000, 3000, 100'000);
  // A payload of 1472 bytes with 28 bytes of IPv4 and UDP headers makes 1500 at the IP layer,
  // hence 3030 x 1500 = 4545000 bytes below.
  const SweepFigures figures = sweep_figures(found, 10, 1472, false);
  ASSERT_TRUE(figures.largest_whole);
  // The largest whole burst overstates the buffer by what was forwarded
  // while it was sent: 3000 / (1 - 1000 / 100000) = 3030.
  EXPECT_NEAR(3030, figures.largest_whole->median, 10);
  // The optional figures are asserted before they are read, since reading an empty one is
  // undefined.
  ASSERT_TRUE(figures.bottleneck_datagrams_per_second);
  EXPECT_NEAR(1000, *figures.bottleneck_datagrams_per_second, 1);
  ASSERT_TRUE(figures.implied_buffer_datagrams);
  EXPECT_NEAR(3000, *figures.implied_buffer_datagrams, 3);
  EXPECT_FALSE(figures.sender_not_faster);
  const std::string summary = sweep_summary(found, figures);
  EXPECT_NE(std::string::npos,
            summary.find("Largest burst delivered whole: 10 x 303 = 3030 datagrams, 4545000 bytes "
                         "at the IP layer (min 3030, median 3030, max 3030 datagrams over 3 "
                         "searches)\n"))
      << summary;
  // 1500 bytes at the IP layer, 1514 in a frame, 1538 on the wire.
  EXPECT_NE(std::string::npos,
            summary.find("Bottleneck rate: 12.00 Mbit/s at the IP layer, 12.11 Mbit/s in Ethernet "
                         "frames (as a shaper counts them), 12.30 Mbit/s on the wire, 1000 "
                         "datagrams/s (from the arrivals of "))
      << summary;
  // The byte counts are matched by their leading digits only, because the buffer is not a round
  // number: 3030 x (1 - 0.01) = 2999.7 datagrams, about 4499550 bytes at 1500 each and 4541546 at
  // 1514.
  EXPECT_NE(std::string::npos, summary.find("Implied buffer: 3000 datagrams, 44995")) << summary;
  EXPECT_NE(std::string::npos, summary.find(" bytes at the IP layer, 45415")) << summary;
  // The search varies the packets per thread, so with 10 threads neighbouring bursts differ by 10
  // datagrams.
  EXPECT_NE(std::string::npos, summary.find("One step of the search is 10 datagrams")) << summary;
}

TEST(SweepReportTest, WhatCannotBeInferredIsSaidPlainly) {
  // Each case names one fragment its summary must hold, and none of them may print an implied
  // buffer.
  struct Case {
    const char* what;
    Sweep found;
    const char* said;
  };
  // No largest_whole is filled in, so no search counts as finished. Two cases share this Sweep,
  // one for the reason it stopped and one for the count.
  Sweep host_drops;
  host_drops.end = SweepEnd::receiver_host_drops;
  host_drops.searches_asked = 5;
  // A lumorx that never replied.
  Sweep no_reply;
  // results_came is left alone here, which gives the wording for no result at all;
  // ResultsLostOnTheWayStopASearchButNotWhatItFound sets it and gets another reason.
  no_reply.end = SweepEnd::no_result;
  no_reply.searches_asked = 1;
  const Case cases[] = {
      {"a sender slower than the bottleneck: a policer's loss",
       sweep(1, 1, 10'000,
             [](std::int32_t packets, int) {
               // Everything beyond 500 datagrams is lost, sent at half the rate.
               Trial trial = shaped_trial(10, packets, 1000, 1e9, 500);
               // The model's own buffer of 1e9 loses nothing, so this cap is the only loss: 10 x
               // 50 = 500 datagrams arrive whole, 10 x 51 = 510 lose 10.
               trial.received = std::min(trial.received, 500);
               // Arrivals spread over just the time the sending took, so they show no slower hop
               // that could have queued the burst.
               trial.spread_seconds = trial.send_seconds;
               return std::optional(trial);
             }),
       "This host sent no faster than the bottleneck forwarded, so no buffer can be inferred"},
      {"a path that never loses", shaped_sweep(1000, 1e9, 100'000),
       "Even 10 x 10000 = 100000 datagrams (150000000 bytes at the IP layer) arrived whole: the "
       "path absorbs more than lumotx sends with 10 threads; use more threads (up to 100).\n"},
      {"host drops", host_drops,
       "lumorx's host dropped datagrams in its own receive queue or below it"},
      {"host drops before any search finished", host_drops,
       "0 of 5 searches finished: nothing was found\n"},
      {"no reply at all", no_reply,
       "The search stopped: no result came at all: lumorx must run with --reply (version 0.3 or "
       "later), and with --idle on a lossy path.\n0 of 1 search finished: nothing was found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string summary = sweep_summary(c.found, sweep_figures(c.found, 10, 1472, false));
    EXPECT_NE(std::string::npos, summary.find(c.said)) << summary;
    EXPECT_EQ(std::string::npos, summary.find("Implied buffer")) << summary;
  }
}

TEST(SweepReportTest, ResultsLostOnTheWayStopASearchButNotWhatItFound) {
  // The model completes its three searches; the fields set below turn that into a run of five that
  // stopped after the third, with its findings kept.
  Sweep found = shaped_sweep(1000, 3000, 100'000);
  found.end = SweepEnd::no_result;
  found.searches_asked = 5;
  found.results_came = true;
  found.trials_repeated = 4;
  const std::string summary = sweep_summary(found, sweep_figures(found, 10, 1472, false));
  // As often as the budget of a search of that many trials allows, and once.
  const std::string times = std::to_string(retry_budget(found.trials.size()) + 1);
  // Position 0 requires the reason for stopping to come before any figure. With up to 50 trials
  // the budget is its least, 5, so the text says 6 times.
  EXPECT_EQ(0u,
            summary.find("The search stopped: the result of a trial did not come back, " + times +
                         " times over, more than a search allows (a tenth of its trials so "
                         "far, at least 5): results cross the path under test, which loses "
                         "them now and then, but these stopped coming.\n3 of 5 searches "
                         "finished; what they found:\nLargest burst delivered whole: 10 x 303"))
      << summary;
  EXPECT_NE(std::string::npos, summary.find("Implied buffer: 3000 datagrams")) << summary;
  EXPECT_NE(std::string::npos, summary.find("4 trials went again for want of a result.\n"))
      << summary;
}

// Random loss of 1% of the datagrams, beside a bottleneck or alone: named,
// and where a queue exists the implied buffer still comes from the trials
// whose loss it explains.
TEST(SweepReportTest, RandomLossIsNamedAndKeptOutOfTheBuffer) {
  struct Case {
    const char* what;
    double buffer;  // 0: no bottleneck
  };
  for (const Case& c : {Case{"1% random loss beside a bottleneck", 62},
                        Case{"1% random loss and no bottleneck", 0}}) {
    SCOPED_TRACE(c.what);
    // The fixed seed, started afresh for each case, makes the losses repeat from run to run.
    std::mt19937 random(7);
    const Sweep found = sweep(5, 1, 10'000, [&](std::int32_t packets, int) {
      Trial trial = c.buffer > 0 ? shaped_trial(1, packets, 1000, c.buffer, 100'000)
                                 : Trial{1, packets, packets};
      // The loss is drawn from what got past the queue, so it adds to the queue's own. At 1%, even
      // a burst of 62 that fits the buffer arrives whole only about 54% of the time (0.99 to the
      // power 62).
      std::binomial_distribution<std::int32_t> lost(trial.received, 0.01);
      trial.received -= lost(random);
      // Trial{1, packets, packets} carries no times, so they are set here: sent at 100,000 a
      // second and arriving at the same pace, which leaves no sign of a bottleneck.
      if (c.buffer == 0) {
        trial.send_seconds = packets / 100'000.0;
        trial.spread_seconds = trial.send_seconds;
      }
      return std::optional(trial);
    });
    const SweepFigures figures = sweep_figures(found, 1, 1472, false);
    EXPECT_TRUE(figures.random_loss);
    const std::string summary = sweep_summary(found, figures);
    EXPECT_NE(std::string::npos, summary.find("This path loses datagrams whatever the burst"))
        << summary;
    // The small bursts lost at random, so the searches went past bursts
    // whose loss that explains, and say so.
    EXPECT_TRUE(found.searched_past_random_loss);
    EXPECT_NE(std::string::npos,
              summary.find("The searches went again past bursts whose loss random loss explains"))
        << summary;
    EXPECT_NE(std::string::npos, summary.find("at most")) << "the share's bound";
    if (c.buffer > 0) {
      ASSERT_TRUE(figures.implied_buffer_datagrams.has_value()) << summary;
      // With one thread a step is one datagram; 5% of 62 allows an error of about 3.
      EXPECT_NEAR(c.buffer, *figures.implied_buffer_datagrams, 0.05 * c.buffer) << summary;
    }
  }
}

TEST(SweepReportTest, WholeTrialsOfABusySenderAreNamed) {
  // The trial of 10 x 512 left at half the bottleneck's pace, and passed.
  Sweep found = shaped_sweep(1000, 300, 100'000);
  // 5120 datagrams at 500 a second take 10.24 s. The bottleneck forwards 1000 a second, so they
  // pass a buffer of 300 without filling it, and their arriving whole says nothing of its size.
  Trial slow{10, 512, 5120};
  slow.send_seconds = 5120 / 500.0;
  slow.spread_seconds = slow.send_seconds;
  // Only the list of trials grows; the searches' results stay as the model gave them.
  found.trials.push_back(slow);
  const SweepFigures figures = sweep_figures(found, 10, 24, false);
  EXPECT_EQ(1, figures.slow_whole_trials);
  EXPECT_NE(
      std::string::npos,
      sweep_summary(found, figures).find("Note: 1 whole trial larger than the buffer was sent"));
  // The same sweep without the added trial counts none, so the 1 above comes from that trial
  // alone.
  EXPECT_EQ(0, sweep_figures(shaped_sweep(1000, 300, 100'000), 10, 24, false).slow_whole_trials);
}

TEST(SweepReportTest, OneLinePerTrial) {
  Trial trial{10, 400, 4000};
  EXPECT_EQ("Trial 3: 10 x 400 = 4000 datagrams, received 4000, whole\n", trial_line(3, trial));
  trial.received = 3712;
  // Any text about waiting comes from this field; its value, 5, is not printed. The loss is 4000 -
  // 3712 = 288.
  trial.waited = 5;
  EXPECT_EQ(
      "Trial 4: 10 x 400 = 4000 datagrams, received 3712, lost 288 (sends waited for this host's "
      "queue: this host's interface was the slowest hop)\n",
      trial_line(4, trial));
}

}  // namespace
}  // namespace lumo
