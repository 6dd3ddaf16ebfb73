#include "server/allow_list.h"

#include <algorithm>
#include <cstring>

#include "common/option_values.h"
#include "common/socket_headers.h"

namespace lumo {
namespace {

// The v4-mapped form of an IPv4 address: ::ffff:a.b.c.d.
std::array<std::uint8_t, 16> mapped(const in_addr& address) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[10] = 0xff;
  bytes[11] = 0xff;
  std::memcpy(bytes.data() + 12, &address, 4);
  return bytes;
}

bool is_mapped(const std::array<std::uint8_t, 16>& bytes) {
  return std::all_of(bytes.begin(), bytes.begin() + 10,
                     [](std::uint8_t byte) { return byte == 0; }) &&
         bytes[10] == 0xff && bytes[11] == 0xff;
}

// Whether `text` is a dotted IPv4 address in which a number has a leading
// zero ("010.0.0.0"): some systems read it as octal, so it is refused with
// that reason rather than as not an address.
bool dotted_with_leading_zero(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  std::size_t start = 0;
  int numbers = 0;
  bool leading_zero = false;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string number = text.substr(start, dot - start);
    if (number.empty() || number.size() > 3) return false;
    leading_zero = leading_zero || (number.size() > 1 && number[0] == '0');
    ++numbers;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return numbers == 4 && leading_zero;
}

}  // namespace

std::optional<Prefix> parse_prefix(const std::string& text, std::string* why) {
  const auto refuse = [&](std::string reason) -> std::optional<Prefix> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  const std::size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  Prefix prefix;
  in_addr v4{};
  in6_addr v6{};
  bool ipv4 = false;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    prefix.bytes = mapped(v4);
    ipv4 = true;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    std::memcpy(prefix.bytes.data(), &v6, 16);
  } else if (dotted_with_leading_zero(address)) {
    return refuse("its address " + address +
                  " has a number with a leading zero, which some systems read as octal: give "
                  "each number without one");
  } else {
    return refuse("");
  }
  // Addresses count 16 bytes, an IPv4 one after the 96 bits of its mapping.
  const int offset = ipv4 ? 96 : 0;
  long bits = 128 - offset;
  if (slash != std::string::npos) {
    const std::string length = text.substr(slash + 1);
    const std::optional<long> given = parse_whole_number(length.c_str(), 0, 128 - offset);
    if (!given) return refuse("");
    if (length.size() > 1 && length[0] == '0') {
      return refuse("its length " + length + " has a leading zero: give /" +
                    std::to_string(*given));
    }
    bits = *given;
  }
  prefix.bits = static_cast<int>(bits) + offset;
  const bool v4_mapped = !ipv4 && is_mapped(prefix.bytes);
  if (v4_mapped && prefix.bits < 96) {
    return refuse(
        "a v4-mapped prefix shorter than /96 takes in every IPv4 host; give an IPv4 "
        "prefix (a.b.c.d/n for ::ffff:a.b.c.d/(96+n))");
  }
  // Every bit beyond the length must be zero: a prefix with host bits set
  // is a typing error more often than a prefix.
  Prefix network = prefix;
  for (int bit = prefix.bits; bit < 128; ++bit) {
    network.bytes[static_cast<std::size_t>(bit / 8)] &=
        static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  }
  if (network.bytes != prefix.bytes) {
    return refuse("it has host bits set beyond its length");
  }
  prefix.ipv4 = ipv4 || v4_mapped;
  return prefix;
}

bool in_prefix(const std::array<std::uint8_t, 16>& address, const Prefix& prefix) {
  if (!prefix.ipv4 && is_mapped(address)) return false;
  const int whole = prefix.bits / 8;
  if (std::memcmp(address.data(), prefix.bytes.data(), static_cast<std::size_t>(whole)) != 0) {
    return false;
  }
  const int rest = prefix.bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (address[static_cast<std::size_t>(whole)] & mask) ==
         (prefix.bytes[static_cast<std::size_t>(whole)] & mask);
}

namespace {

// First byte highest, so comparing pairs of halves orders addresses as their bytes do.
std::uint64_t half(const std::array<std::uint8_t, 16>& bytes, std::size_t from) {
  std::uint64_t value = 0;
  for (std::size_t i = from; i < from + 8; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

AllowList::AllowList(const std::vector<Prefix>& prefixes) {
  for (const Prefix& prefix : prefixes) {
    std::array<std::uint8_t, 16> last = prefix.bytes;
    for (int bit = prefix.bits; bit < 128; ++bit) {
      last[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    }
    const Address first_address{half(prefix.bytes, 0), half(prefix.bytes, 8)};
    const Address last_address{half(last, 0), half(last, 8)};
    // An IPv6 prefix that spans the v4-mapped addresses (::/80 and shorter)
    // leaves them out: the IPv4 hosts are not what it names.
    constexpr Address MAPPED_FIRST{0, 0x0000ffff00000000};
    constexpr Address MAPPED_LAST{0, 0x0000ffffffffffff};
    if (!prefix.ipv4 && first_address <= MAPPED_FIRST && MAPPED_LAST <= last_address) {
      if (first_address < MAPPED_FIRST) {
        ranges_.push_back({first_address, {0, MAPPED_FIRST.second - 1}});
      }
      if (MAPPED_LAST < last_address) {
        ranges_.push_back({{0, MAPPED_LAST.second + 1}, last_address});
      }
      continue;
    }
    ranges_.push_back({first_address, last_address});
  }
  std::sort(ranges_.begin(), ranges_.end());
  // Ranges of prefixes either nest or are apart: keep the outermost.
  std::vector<std::pair<Address, Address>> merged;
  for (const auto& range : ranges_) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  ranges_ = std::move(merged);
}

bool AllowList::allows(const SocketAddress& address) const {
  // An empty list admits everyone, even an address of another family.
  if (ranges_.empty()) return true;
  const std::optional<std::array<std::uint8_t, 16>> bytes = address_bytes(address);
  if (!bytes) return false;
  const Address at{half(*bytes, 0), half(*bytes, 8)};
  // The last range that starts at or before the address.
  auto range = std::upper_bound(ranges_.begin(), ranges_.end(), at,
                                [](const Address& a, const auto& r) { return a < r.first; });
  // Every range starts above the address, and stepping back would leave the vector.
  if (range == ranges_.begin()) return false;
  --range;
  return at <= range->second;
}

}  // namespace lumo
