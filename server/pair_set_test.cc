#include "server/pair_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo {
namespace {

// Every range insert, beside the same pairs inserted one by one into a
// plain vector of flags: the same answer and the same set afterwards, for
// ranges within one word, across word boundaries, and whole words.
TEST(PairSetTest, RangeInsertsAsSingleInsertsWould) {
  constexpr std::size_t SIZE = 300;
  struct Range {
    std::size_t first;
    std::size_t count;
  };
  const std::vector<std::vector<Range>> sequences = {
      {{0, 1}, {1, 63}, {64, 64}, {128, 2}},  // adjacent, word by word
      {{60, 10}, {65, 3}},                    // the second overlaps the first
      {{10, 5}, {0, 10}, {15, 49}, {5, 1}},   // fills up to a word, then a taken one
      {{127, 1}, {120, 20}, {100, 27}},       // a taken pair in the middle
      {{0, SIZE}, {SIZE - 1, 1}},             // the whole set
      {{236, 64}, {200, 36}, {199, 2}},       // up to the last pair
  };
  for (const auto& sequence : sequences) {
    PairSet set(SIZE);
    set.clear();
    std::vector<bool> model(SIZE);
    for (const Range& range : sequence) {
      bool all_new = true;
      for (std::size_t i = range.first; i < range.first + range.count; ++i) {
        all_new = all_new && !model[i];
      }
      if (all_new) {
        for (std::size_t i = range.first; i < range.first + range.count; ++i) model[i] = true;
      }
      EXPECT_EQ(set.insert_all_new(range.first, range.count), all_new)
          << range.first << " + " << range.count;
      for (std::size_t i = 0; i < SIZE; ++i) ASSERT_EQ(set.contains(i), model[i]) << i;
    }
  }
}

TEST(PairSetTest, SingleInsertsAndClear) {
  PairSet set(130);
  set.clear();
  for (const std::size_t i : {0, 63, 64, 129}) {
    EXPECT_FALSE(set.contains(i));
    set.insert(i);
    EXPECT_TRUE(set.contains(i));
  }
  EXPECT_FALSE(set.contains(1));
  EXPECT_FALSE(set.contains(65));
  set.clear();
  for (const std::size_t i : {0, 63, 64, 129}) EXPECT_FALSE(set.contains(i));
}

}  // namespace
}  // namespace lumo
