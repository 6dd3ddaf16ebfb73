// parse_decimal and parse_port against a model: white space, one sign,
// digits up to the first non-digit, the value wrapping modulo 2^32.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/console.h"

namespace {

void expect(bool condition) {
  if (!condition) std::abort();
}

std::int32_t model(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= 9 && text[at] <= 13))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = (value * 10 + static_cast<std::uint64_t>(text[at] - '0')) % (1ull << 32);
  }
  if (negative) value = ((1ull << 32) - value) % (1ull << 32);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const char* text = argument.c_str();  // up to its first zero byte
  const std::int32_t expected = model(text);
  expect(lumo::parse_decimal(text) == expected);
  expect(lumo::parse_port(text) ==
         static_cast<std::uint16_t>(static_cast<std::uint32_t>(expected)));
  return 0;
}
