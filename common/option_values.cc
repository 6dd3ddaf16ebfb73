/*
 * Turns option text into bounded whole numbers or milliseconds, and builds the lines that refuse
 * bad text. Both parsers insist on bare digits before they convert, so signs, spaces and exponents
 * never reach the conversion; they answer nothing on failure and leave the wording to the refusal
 * functions. Seconds are held as integer milliseconds, so no rounding enters on the way in or back
 * to text.
 */
#include "common/option_values.h"

#include <charconv>
#include <cstdio>

namespace lumo {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<long> parse_whole_number(const char* text, long low, long high) {
  const std::string_view digits(text);
  long value = 0;
  if (!all_digits(digits)) return std::nullopt;
  // Only digits are left, so the one possible error is a number too large for long. It leaves
  // value at 0, which could lie within the bounds, hence the separate test of error.
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || value < low || value > high) return std::nullopt;
  return value;
}

std::string whole_number_refusal(const std::string& program, std::string_view option,
                                 const char* value, long low, long high) {
  return program + ": --" + std::string(option) + " takes a whole number from " +
         std::to_string(low) + " to " + std::to_string(high) + ", not '" + value + "'";
}

std::optional<std::chrono::milliseconds> parse_decimal_seconds(const char* text,
                                                               std::chrono::milliseconds least) {
  const std::string_view whole_text(text);
  const std::size_t point = whole_text.find('.');
  const std::string_view whole = whole_text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : whole_text.substr(point + 1);
  // A day's worth of digits at most: longer waits are not meant.
  if (!all_digits(whole) || whole.size() > 9) return std::nullopt;
  if (point != std::string_view::npos && (!all_digits(fraction) || fraction.size() > 3)) {
    return std::nullopt;
  }
  long seconds = 0;
  std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  long millis = 0;
  // Pads the fraction to three places: "25" gives 2, 25, 250, so "1.25" becomes 1 * 1000 + 250 =
  // 1250 ms.
  for (std::size_t i = 0; i < 3; ++i) {
    millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  const std::chrono::milliseconds value{seconds * 1000 + millis};
  if (value < least) return std::nullopt;
  return value;
}

std::string decimal_seconds_refusal(const std::string& program, std::string_view option,
                                    const char* value, std::chrono::milliseconds least) {
  return program + ": --" + std::string(option) + " takes seconds, " + seconds_text(least) +
         " or more (at most three decimals), not '" + value + "'";
}

std::string seconds_text(std::chrono::milliseconds duration) {
  const long count = duration.count();
  std::string text = std::to_string(count / 1000);
  // 1250 ms gives "1" and ".250", cut to "1.25". The cutting stops before the point because a
  // nonzero digit is there.
  if (const long millis = count % 1000; millis != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03ld", millis);
    std::string digits(fraction);
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  return text;
}

}  // namespace lumo
