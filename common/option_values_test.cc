/*
 * Checks the parsers with tables of text and expected value, where nullopt stands for refused
 * text, and the refusal lines word for word. The last test sends text through
 * parse_decimal_seconds and seconds_text and expects it back unchanged.
 */
#include "common/option_values.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

using namespace std::chrono_literals;

TEST(OptionValuesTest, WholeNumbersWithinTheirBounds) {
  struct Case {
    const char* text;
    std::optional<long> value;
  };
  // Both bounds are tried from inside and outside. The twenty nines do not fit in a long, so they
  // fail in the conversion and not at the upper bound.
  const Case cases[] = {
      {"24", 24},
      {"65507", 65507},
      {"23", std::nullopt},
      {"65508", std::nullopt},
      {"", std::nullopt},
      {"+100", std::nullopt},
      {"-5", std::nullopt},
      {"1e3", std::nullopt},
      {"100 ", std::nullopt},
      {"0x20", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, parse_whole_number(c.text, 24, 65507)) << "'" << c.text << "'";
  }
  EXPECT_EQ("lumotx: --size takes a whole number from 24 to 65507, not '7'",
            whole_number_refusal("lumotx", "size", "7", 24, 65507));
}

TEST(OptionValuesTest, DecimalSecondsDownToTheLeast) {
  struct Case {
    const char* text;
    std::optional<std::chrono::milliseconds> value;
  };
  // "0.05" is well formed, but its 50 ms are below the least; "1234567890" fails on its tenth
  // digit.
  const Case cases[] = {
      {"0.2", 200ms},        {"1", 1s},
      {"1.25", 1250ms},      {"0.100", 100ms},
      {"3600", 3600s},       {"0.05", std::nullopt},
      {"0", std::nullopt},   {".5", std::nullopt},
      {"1.", std::nullopt},  {"1.2345", std::nullopt},
      {"-1", std::nullopt},  {"+1", std::nullopt},
      {"1e2", std::nullopt}, {"inf", std::nullopt},
      {"", std::nullopt},    {"1234567890", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, parse_decimal_seconds(c.text, 100ms)) << "'" << c.text << "'";
  }
  EXPECT_EQ("lumorx: --idle takes seconds, 0.1 or more (at most three decimals), not 'x'",
            decimal_seconds_refusal("lumorx", "idle", "x", 100ms));
}

TEST(OptionValuesTest, SecondsReadBackAsGiven) {
  for (const char* text : {"0.2", "1.25", "30", "0.001", "10.5"}) {
    // Only text without needless zeros comes back the same: "0.100" would return as "0.1".
    EXPECT_EQ(text, seconds_text(*parse_decimal_seconds(text, 1ms)));
  }
}

}  // namespace
}  // namespace lumo
