/*
 * Checks rest_after against a table of last trials and fixed pauses, covering its early returns,
 * the rounding up to whole milliseconds and both limits on the result.
 */
#include "client/trial_rest.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

using std::chrono::milliseconds;

// With one thread, `packets` is the whole burst, so the trial is whole when `received` equals it.
// `sent` left at 0 makes the entire spread count as time held back.
Trial trial(std::int32_t packets, std::int32_t received, double spread, double sent = 0) {
  Trial t;
  t.threads = 1;
  t.packets = packets;
  t.received = received;
  t.spread_seconds = spread;
  t.send_seconds = sent;
  return t;
}

TEST(TrialRestTest, TwiceAWholeTrialsSpreadAtLeastTheLeastPause) {
  struct Case {
    const char* what;
    std::optional<Trial> last;
    std::optional<milliseconds> fixed;
    milliseconds rest;
  };
  // Worked through: 2000 x 0.0634 = 126.8, rounded up to 127; less 0.0034 s of sending, 2000 x
  // 0.06 = 120. A spread of 0.0027 s gives 6 ms, raised to 20. A fixed pause of 0 is returned as
  // it is, below the least pause.
  const Case cases[] = {
      {"a whole trial: twice its spread, rounded up", trial(1200, 1200, 0.0634), std::nullopt,
       milliseconds{127}},
      {"a whole trial of a short spread: the least pause", trial(64, 64, 0.0027), std::nullopt,
       LEAST_TRIAL_REST},
      {"what arrived beyond its send time, twice", trial(1200, 1200, 0.0634, 0.0034), std::nullopt,
       milliseconds{120}},
      {"a trial that arrived as fast as it was sent: the least pause",
       trial(10000, 10000, 0.0121, 0.0120), std::nullopt, LEAST_TRIAL_REST},
      {"a trial that all arrived at once", trial(16, 16, 0), std::nullopt, LEAST_TRIAL_REST},
      {"a lossy trial: lumorx's idle time refilled the bucket", trial(512, 300, 0.0145),
       std::nullopt, LEAST_TRIAL_REST},
      {"no result", std::nullopt, std::nullopt, LEAST_TRIAL_REST},
      {"a spread that is no burst's", trial(5, 5, 1e12), std::nullopt, milliseconds{3600000}},
      {"a fixed pause holds after a long trial", trial(1200, 1200, 0.0634), milliseconds{0},
       milliseconds{0}},
      {"a fixed pause holds without a result", std::nullopt, milliseconds{250}, milliseconds{250}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rest_after(c.last, c.fixed), c.rest) << c.what;
  }
}

}  // namespace
}  // namespace lumo
