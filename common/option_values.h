// The values that options take: whole numbers within bounds, and seconds
// with a decimal fraction.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

/// A whole number from `low` to `high`, in plain decimal digits; nothing for
/// any other text, a sign included.
std::optional<long> parse_whole_number(const char* text, long low, long high);

/// The line that refuses `value` of option `option` (without "--"), which
/// takes a whole number from `low` to `high`.
std::string whole_number_refusal(const std::string& program, std::string_view option,
                                 const char* value, long low, long high);

/// Seconds with up to three decimals ("2", "0.2", "1.25"), `least` or more;
/// nothing for any other text, a sign or an exponent included.
std::optional<std::chrono::milliseconds> parse_decimal_seconds(const char* text,
                                                               std::chrono::milliseconds least);

/// The line that refuses `value` of option `option`, which takes seconds,
/// `least` or more.
std::string decimal_seconds_refusal(const std::string& program, std::string_view option,
                                    const char* value, std::chrono::milliseconds least);

/// `duration` in seconds as an option takes it: "0.2", "1.25", "30".
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace lumo
