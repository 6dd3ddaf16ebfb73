/*
 * Turns an option's text into a TOS byte, and a TOS byte into text. One table of names and code
 * points serves both ways: dscp_by_name() shifts a code point up by two bits, traffic_class_text()
 * shifts the byte down again to look it up.
 */
#include "common/traffic_class.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "common/option_values.h"

namespace lumo {
namespace {

struct CodePoint {
  std::string_view name;
  int dscp;
};

// Names are in capitals, since same_name() raises only the text it is given.
constexpr CodePoint CODE_POINTS[] = {
    {"CS0", 0},   {"CS1", 8},   {"CS2", 16},  {"CS3", 24},  {"CS4", 32},  {"CS5", 40},
    {"CS6", 48},  {"CS7", 56},  {"AF11", 10}, {"AF12", 12}, {"AF13", 14}, {"AF21", 18},
    {"AF22", 20}, {"AF23", 22}, {"AF31", 26}, {"AF32", 28}, {"AF33", 30}, {"AF41", 34},
    {"AF42", 36}, {"AF43", 38}, {"EF", 46},
};

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<int> parse_traffic_class(const char* text) {
  const std::string_view value(text);
  if (value.starts_with("0x") || value.starts_with("0X")) {
    const std::string_view digits = value.substr(2);
    // Two digits at most keep the value within 255, and with the check for hex digits they leave
    // std::stoi nothing to throw on.
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
      return std::nullopt;
    }
    return static_cast<int>(std::stoi(std::string(digits), nullptr, 16));
  }
  const std::optional<long> number = parse_whole_number(text, 0, 255);
  if (!number) return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<int> dscp_by_name(const char* name) {
  for (const CodePoint& point : CODE_POINTS) {
    // AF41 is code point 34, so its byte is 34 * 4 = 136, with ECN 0.
    if (same_name(name, point.name)) return point.dscp << 2;
  }
  return std::nullopt;
}

std::string traffic_class_text(int tos) {
  const int dscp = tos >> 2;
  // 41 splits into DSCP 10 (41 / 4) and ECN 1, the remainder.
  const int ecn = tos & 3;
  std::string text;
  char number[64];
  std::snprintf(number, sizeof number, "0x%02x (DSCP %d", tos, dscp);
  text = number;
  for (const CodePoint& point : CODE_POINTS) {
    if (point.dscp == dscp) text += ", " + std::string(point.name);
  }
  if (ecn != 0) text += ", ECN " + std::to_string(ecn);
  return text + ")";
}

}  // namespace lumo
