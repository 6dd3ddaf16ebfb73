/*
 * Pins the reading of a traffic class from numbers and names, with the refusals at the edges of
 * each, and the text made from a byte.
 */
#include "common/traffic_class.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(TrafficClassTest, NumbersAndNames) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  const Case numbers[] = {
      {"0", 0},     {"184", 184}, {"255", 255}, {"0xb8", 184}, {"0XB8", 184},
      {"0x0", 0},   {"256", {}},  {"-1", {}},   {"0x100", {}}, {"0x", {}},
      {"0xg1", {}}, {"ef", {}},   {"", {}},     {" 1", {}},
  };
  for (const Case& c : numbers) EXPECT_EQ(c.value, parse_traffic_class(c.text)) << c.text;
  // The values are whole bytes, not code points: AF43 is 38, so 38 * 4 = 152 is expected.
  const Case names[] = {
      {"EF", 184},  {"ef", 184}, {"AF11", 40}, {"af43", 152}, {"CS0", 0},
      {"CS7", 224}, {"CS8", {}}, {"AF14", {}}, {"", {}},      {"EF ", {}},
  };
  for (const Case& c : names) EXPECT_EQ(c.value, dscp_by_name(c.text)) << c.text;
}

TEST(TrafficClassTest, AsPeopleReadIt) {
  EXPECT_EQ("0xb8 (DSCP 46, EF)", traffic_class_text(184));
  EXPECT_EQ("0x00 (DSCP 0, CS0)", traffic_class_text(0));
  EXPECT_EQ("0x29 (DSCP 10, AF11, ECN 1)", traffic_class_text(41));
  // Code point 1 has no name in the table, so the text stops at the number.
  EXPECT_EQ("0x04 (DSCP 1)", traffic_class_text(4));
}

}  // namespace
}  // namespace lumo
