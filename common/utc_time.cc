/*
 * Prints the fields of utc_time at fixed, zero-padded widths, so texts of years 0 to 9999 sort by
 * time.
 */
#include "common/utc_time.h"

#include <cstdio>

namespace lumo {

std::string rfc3339(std::chrono::system_clock::time_point when) {
  const UtcTime utc = utc_time(when);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.year, utc.month,
                utc.day, utc.hour, utc.minute, utc.second, utc.millisecond);
  return text;
}

}  // namespace lumo
