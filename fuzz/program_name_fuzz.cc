// program_name under no lead-byte range and up to three: the result is at
// most MAX_NAME_BYTES bytes, a piece of the input, never splits a
// double-byte pair, and holds no separator outside a pair.
//
// Input: one byte for the number of ranges (0 to 3), two bytes per range,
// then the path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/console.h"

namespace {

void expect(bool condition) {
  if (!condition) std::abort();
}

bool lead(std::uint8_t byte, const std::vector<lumo::LeadByteRange>& ranges) {
  for (const lumo::LeadByteRange& range : ranges) {
    if (byte >= range.first && byte <= range.last) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t count = data[0] % 4;
  if (size < 1 + 2 * count) return 0;
  std::vector<lumo::LeadByteRange> ranges;
  for (std::size_t i = 0; i < count; ++i) ranges.push_back({data[1 + 2 * i], data[2 + 2 * i]});
  // The path ends at its first zero byte, as a command-line argument does.
  const std::string path(reinterpret_cast<const char*>(data + 1 + 2 * count), size - 1 - 2 * count);
  const char* text = path.c_str();
  const std::string name = lumo::program_name(text, ranges);

  expect(name.size() <= lumo::MAX_NAME_BYTES);
  const std::string given(text);
  const std::size_t at = given.find(name);
  expect(at != std::string::npos);
  // Walk the path as characters; the name must start and end on character
  // boundaries, and hold no separator that is a character of its own.
  // A drive ("d:") is two bytes whatever the code page; the walk begins after it.
  std::vector<bool> starts(given.size() + 1, false);
  const std::size_t rest = given.size() >= 2 && given[1] == ':' ? 2 : 0;
  for (std::size_t i = rest; i < given.size();) {
    starts[i] = true;
    i += lead(static_cast<std::uint8_t>(given[i]), ranges) && i + 1 < given.size() ? 2 : 1;
  }
  starts[given.size()] = true;
  bool found = false;
  for (std::size_t from = given.find(name); from != std::string::npos && !found;
       from = given.find(name, from + 1)) {
    if (!starts[from] || !starts[from + name.size()]) continue;
    bool clean = true;
    for (std::size_t i = from; i < from + name.size();) {
      const bool pair = lead(static_cast<std::uint8_t>(given[i]), ranges) && i + 1 < given.size();
      if (!pair && (given[i] == '/' || given[i] == '\\')) clean = false;
      i += pair ? 2 : 1;
    }
    found = clean;
  }
  expect(name.empty() || found);
  return 0;
}
