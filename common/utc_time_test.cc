/*
 * Compares the calendar split with gmtime_r at chosen moments, and the text form with one literal.
 */
#include "common/utc_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace lumo {
namespace {

// Beside the C library's gmtime_r: the epoch, leap days, the ends of years
// and centuries, before the epoch, and now.
TEST(UtcTimeTest, TheCalendarOfTheCLibrary) {
  using namespace std::chrono;
  for (const std::int64_t millis : {0LL, 951782400123LL, 951868799999LL, 978307199999LL,
                                    4107542400000LL, -86400001LL, 1798000000500LL}) {
    const system_clock::time_point when{milliseconds{millis}};
    // floor rounds down before the epoch too: -86400001 ms becomes -86401 s, where a plain cast
    // would give -86400, a second late.
    const std::time_t whole = system_clock::to_time_t(floor<seconds>(when));
    std::tm expected{};
    ASSERT_NE(nullptr, gmtime_r(&whole, &expected));
    const UtcTime got = utc_time(when);
    EXPECT_EQ(expected.tm_year + 1900, got.year) << millis;
    EXPECT_EQ(expected.tm_mon + 1, got.month) << millis;
    EXPECT_EQ(expected.tm_mday, got.day) << millis;
    EXPECT_EQ(expected.tm_hour, got.hour) << millis;
    EXPECT_EQ(expected.tm_min, got.minute) << millis;
    EXPECT_EQ(expected.tm_sec, got.second) << millis;
    // The remainder takes the sign of `millis`: -86400001 leaves -1, which the added 1000 turns
    // into 999.
    EXPECT_EQ(((millis % 1000) + 1000) % 1000, got.millisecond) << millis;
  }
  const system_clock::time_point now = system_clock::now();
  const std::time_t whole = system_clock::to_time_t(now);
  std::tm expected{};
  gmtime_r(&whole, &expected);
  EXPECT_EQ(expected.tm_year + 1900, utc_time(now).year);
}

TEST(UtcTimeTest, Rfc3339ToTheMillisecond) {
  // 59999 ms split into 59 s and 999 ms, so rounding up into the next minute would show.
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} +
                    std::chrono::hours{23} + std::chrono::milliseconds{59999};
  EXPECT_EQ("2026-01-02T23:00:59.999Z", rfc3339(when));
}

}  // namespace
}  // namespace lumo
