#include "server/udp_counters.h"

#include <charconv>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumo {
namespace {

// The words are views into `line`, so the text must outlive them; the maps below copy the names
// for that reason.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// The whole word must be a number that fits: "x", "-1", "5x" and an overflow all give nothing.
std::optional<std::uint64_t> number_of(std::string_view word) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The counters of one protocol by name: for /proc/net/snmp, the "Udp:" line
// of names and the one of values after it; for /proc/net/snmp6, each
// "Udp6Name value" line, without the prefix.
using Counters = std::map<std::string, std::uint64_t, std::less<>>;

Counters counters_of_snmp(std::string_view text) {
  std::vector<std::vector<std::string_view>> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::vector<std::string_view> words = words_of(text.substr(at, end - at));
    // The whole first word is compared, which keeps "UdpLite:" out.
    if (!words.empty() && words[0] == "Udp:") lines.push_back(words);
    at = end + 1;
  }
  Counters counters;
  // Names and values pair by position, so lines that do not match in number give no counters
  // rather than shifted ones.
  if (lines.size() != 2 || lines[0].size() != lines[1].size()) return counters;
  for (std::size_t i = 1; i < lines[0].size(); ++i) {
    if (const std::optional<std::uint64_t> value = number_of(lines[1][i])) {
      counters[std::string(lines[0][i])] = *value;
    }
  }
  return counters;
}

Counters counters_of_snmp6(std::string_view text) {
  Counters counters;
  constexpr std::string_view PREFIX = "Udp6";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::vector<std::string_view> words = words_of(text.substr(at, end - at));
    if (words.size() == 2 && words[0].substr(0, PREFIX.size()) == PREFIX) {
      if (const std::optional<std::uint64_t> value = number_of(words[1])) {
        counters[std::string(words[0].substr(PREFIX.size()))] = *value;
      }
    }
    at = end + 1;
  }
  return counters;
}

std::optional<std::uint64_t> memory_drops_of(const Counters& counters) {
  if (const auto found = counters.find("MemErrors"); found != counters.end()) return found->second;
  const auto in = counters.find("InErrors");
  const auto queue = counters.find("RcvbufErrors");
  if (in == counters.end() || queue == counters.end()) return std::nullopt;
  const auto checksum = counters.find("InCsumErrors");
  const std::uint64_t others = queue->second + (checksum != counters.end() ? checksum->second : 0);
  // With InErrors 50, RcvbufErrors 30 and InCsumErrors 4 this gives 16; a sum above InErrors gives
  // 0 instead of wrapping round.
  return in->second > others ? in->second - others : 0;
}

}  // namespace

std::optional<std::uint64_t> udp_memory_drops(std::string_view snmp, std::string_view snmp6) {
  const std::optional<std::uint64_t> v4 = memory_drops_of(counters_of_snmp(snmp));
  // Without an IPv4 figure the IPv6 one is not reported alone, as it would pass for the total.
  if (!v4) return std::nullopt;
  return *v4 + memory_drops_of(counters_of_snmp6(snmp6)).value_or(0);
}

std::optional<std::int64_t> udp_memory_pressure(std::string_view udp_mem, long page_bytes) {
  std::istringstream counts{std::string(udp_mem)};
  std::int64_t low = 0;
  std::int64_t pressure = 0;
  if (!(counts >> low >> pressure) || pressure <= 0 || page_bytes <= 0) return std::nullopt;
  return pressure * page_bytes;
}

}  // namespace lumo
