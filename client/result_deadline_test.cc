#include "client/result_deadline.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo {
namespace {

using namespace std::chrono_literals;

TEST(ResultDeadlineTest, TheWaitFollowsTheResultsThatCame) {
  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> longest;
    int missed;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {"no result yet: the whole wait", std::nullopt, 0, 30s},
      {"no result yet, after a miss", std::nullopt, 2, 30s},
      {"quick results: at least a second", 21ms, 0, 1s},
      {"a lossy trial's result after an idle time of 0.3 s", 320ms, 0, 1280ms},
      {"a miss doubles it", 320ms, 1, 2560ms},
      {"two in a row, four times", 320ms, 2, 5120ms},
      {"never beyond the wait", 5s, 0, 20s},
      {"nor when it doubles", 5s, 1, 30s},
      {"many misses in a row", 21ms, 40, 30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.wait, result_deadline(c.longest, c.missed, 30s));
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
