// A moment of the system clock as the calendar date and time in UTC, from
// the standard library's calendar alone, the same on every system.
#pragma once

#include <chrono>
#include <string>

namespace lumo {

struct UtcTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
};

inline UtcTime utc_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto whole_days = floor<days>(when);
  const year_month_day date{whole_days};
  const hh_mm_ss time{floor<milliseconds>(when - whole_days)};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          static_cast<int>(time.seconds().count()),
          static_cast<int>(time.subseconds().count())};
}

/// `when` as RFC 3339 text in UTC, to the millisecond:
/// 2026-12-22T04:05:06.007Z.
std::string rfc3339(std::chrono::system_clock::time_point when);

}  // namespace lumo
