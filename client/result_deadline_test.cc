#include "client/result_deadline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

using namespace std::chrono_literals;

// A round trip of 21 ms (whole bursts' results) and lumorx's idle time of
// 0.3 s besides (lossy ones'), as a search across a real path meets them.
TEST(ResultDeadlineTest, EachKindOfTrialWaitsAsLongAsItsResultsTook) {
  struct Noted {
    std::int32_t packets;
    bool lossy;
    std::chrono::milliseconds delay;
  };
  struct Case {
    const char* what;
    std::vector<Noted> noted;
    std::int32_t packets;
    int missed;
    std::chrono::milliseconds wait;
  };
  const Noted whole{64, false, 21ms};
  const Noted lossy{128, true, 320ms};
  const Case cases[] = {
      {"no result yet: the whole wait", {}, 1, 0, 30s},
      {"no result yet, after a miss", {}, 1, 2, 30s},
      {"no larger than a whole burst: its round trip", {whole}, 64, 0, 21ms * 5 / 4 + 30ms},
      {"larger, and no lossy result yet: at least a second", {whole}, 65, 0, 1s},
      {"larger than a whole burst: as long as a lossy result took",
       {whole, lossy},
       100,
       0,
       400ms + 30ms},
      {"as large as a lossy burst, or larger", {whole, lossy}, 128, 0, 430ms},
      {"below a lossy burst that was smaller than a whole one",
       {lossy, {200, false, 21ms}},
       150,
       0,
       430ms},
      {"only lossy results so far", {lossy}, 1, 0, 430ms},
      {"within a quarter below a lossy burst", {{100, false, 21ms}, lossy}, 97, 0, 430ms},
      {"three quarters of a lossy burst", {{100, false, 21ms}, lossy}, 96, 0, 21ms * 5 / 4 + 30ms},
      {"a miss doubles it", {whole, lossy}, 100, 1, 860ms},
      {"two in a row, four times", {whole, lossy}, 100, 2, 1720ms},
      {"a whole burst's missed result doubles too", {whole}, 10, 1, 2 * (21ms * 5 / 4 + 30ms)},
      {"never beyond the wait", {{1, true, 25s}}, 1, 0, 30s},
      {"nor when it doubles", {{1, true, 15s}}, 1, 1, 30s},
      {"many misses in a row", {whole}, 1, 40, 30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultDelays delays;
    for (const Noted& each : c.noted) delays.add(each.packets, each.lossy, each.delay);
    EXPECT_EQ(c.wait, delays.deadline(c.packets, c.missed, 30s));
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
