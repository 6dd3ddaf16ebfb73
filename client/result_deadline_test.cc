#include "client/result_deadline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

using namespace std::chrono_literals;

// A round trip of 21 ms (whole bursts' results) and lumorx's idle time of
// 0.3 s besides (lossy ones'), as a search across a real path meets them.
// Every trial waits as a lossy one's result took: the smallest burst may
// lose at random, and its result then comes only after lumorx's idle time.
TEST(ResultDeadlineTest, EveryTrialWaitsAsLongAsALossyResultTook) {
  struct Noted {
    bool lossy;
    std::chrono::milliseconds delay;
  };
  struct Case {
    const char* what;
    std::vector<Noted> noted;
    int missed;
    std::chrono::milliseconds wait;
  };
  const Noted whole{false, 21ms};
  const Noted lossy{true, 320ms};
  const Case cases[] = {
      {"no result yet: the whole wait", {}, 0, 30s},
      {"no result yet, after a miss", {}, 2, 30s},
      {"only whole results: at least a second", {whole}, 0, 1s},
      {"only whole results, a slow round trip", {{false, 900ms}}, 0, 900ms * 5 / 4 + 30ms},
      {"a lossy result came: as long as it took", {whole, lossy}, 0, 400ms + 30ms},
      {"only lossy results so far", {lossy}, 0, 430ms},
      {"the longest of them", {lossy, {true, 200ms}, whole}, 0, 430ms},
      {"a miss doubles it", {whole, lossy}, 1, 860ms},
      {"two in a row, four times", {whole, lossy}, 2, 1720ms},
      {"a whole burst's missed result doubles too", {whole}, 1, 2s},
      {"never beyond the wait", {{true, 25s}}, 0, 30s},
      {"nor when it doubles", {{true, 15s}}, 1, 30s},
      {"many misses in a row", {whole}, 40, 30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultDelays delays;
    for (const Noted& each : c.noted) delays.add(each.lossy, each.delay);
    EXPECT_EQ(c.wait, delays.deadline(c.missed, 30s));
  }
}

TEST(ResultDeadlineTest, ATenthOfTheTrialsMayGoAgain) {
  for (const auto& [trials, budget] :
       {std::pair<std::size_t, int>{0, 5}, {49, 5}, {60, 6}, {131, 13}, {1000, 100}}) {
    SCOPED_TRACE(std::to_string(trials) + " trials");
    EXPECT_EQ(budget, retry_budget(trials));
  }
}

}  // namespace
}  // namespace lumo
