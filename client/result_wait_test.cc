#include "client/result_wait.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(ResultWaitTest, TheCountsAndTheLossAsTheUserReadsThem) {
  struct Case {
    ResultMessage result;
    const char* lines;
  };
  const Case cases[] = {
      {{10, 1000, 10000, 0, 0, 0, 0, 5000},
       "Expected number of packets - 10000\nReceived number of packets - 10000\n"
       "Lost number of packets     - 0 (0.00%)\n"},
      {{100, 10000, 987654, 2, 0, 3, -1, 0},
       "Expected number of packets - 1000000\nReceived number of packets - 987654\n"
       "Lost number of packets     - 12346 (1.23%)\n"},
      {{1, 1, 0, 0, 0, 1, 0, 0},
       "Expected number of packets - 1\nReceived number of packets - 0\n"
       "Lost number of packets     - 1 (100.00%)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(c.lines, result_lines(c.result));
  }
}

}  // namespace
}  // namespace lumo
