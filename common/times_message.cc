#include "common/times_message.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/byte_order.h"
#include "common/datagram.h"
#include "common/udp_socket.h"

namespace lumo {
namespace {

constexpr std::string_view REQUEST_TEXT = "Times Request";
constexpr std::string_view MESSAGE_TEXT = "Times Message";
static_assert(MESSAGE_TEXT.size() < MESSAGE_TEXT_SIZE);

constexpr std::size_t IDENTITY_OFFSET = MESSAGE_TEXT_SIZE;
constexpr std::size_t INDEX_OFFSET = 24;  // the request's first
constexpr std::size_t TOTAL_OFFSET = 28;  // the request's count
constexpr std::size_t THREAD_OFFSET = 32;
constexpr std::size_t ENTRIES_OFFSET = 36;
constexpr std::size_t CLOCK_OFFSET = 38;
constexpr std::size_t BASE_OFFSET = 40;
constexpr std::size_t REQUEST_END = 32;
constexpr std::size_t BODY_SIZE = TIMES_SIZE - TAG_SIZE;
static_assert(TIMES_HEADER_SIZE + TIMES_ENTRIES * TIMES_ENTRY_SIZE <= BODY_SIZE);

// The most nanoseconds an entry's time lies after its datagram's base.
constexpr std::int64_t MOST_AFTER_BASE = 0xFFFF'FFFF;
// The most a call's datagrams waited, in the 31 bits that carry it.
constexpr std::int64_t MOST_QUEUED = 0x7FFF'FFFF;

TimesDatagram with_text(std::string_view text) {
  TimesDatagram datagram{};
  std::copy(text.begin(), text.end(), datagram.begin());
  return datagram;
}

void seal(TimesDatagram& datagram, std::span<const std::uint8_t> key) {
  if (key.empty()) return;
  const Tag tag = keyed_hash(key, {datagram.data(), BODY_SIZE});
  std::copy(tag.begin(), tag.end(), datagram.begin() + BODY_SIZE);
}

bool zeros(const std::uint8_t* from, const std::uint8_t* to) {
  return std::all_of(from, to, [](std::uint8_t byte) { return byte == 0; });
}

// The text, zero-filled, and the keyed hash (or its zeros) of a read of
// `length` bytes.
bool framed(long length, const std::uint8_t* bytes, std::string_view text,
            std::span<const std::uint8_t> key) {
  if (length != TIMES_SIZE || std::memcmp(bytes, text.data(), text.size()) != 0 ||
      !zeros(bytes + text.size(), bytes + MESSAGE_TEXT_SIZE)) {
    return false;
  }
  const std::uint8_t* tag = bytes + BODY_SIZE;
  return key.empty() ? zeros(tag, tag + TAG_SIZE) : tag_matches(key, {bytes, BODY_SIZE}, tag);
}

}  // namespace

TimesDatagram fill_times_request(const TimesRequest& request, std::span<const std::uint8_t> key) {
  TimesDatagram datagram = with_text(REQUEST_TEXT);
  store_le64(datagram.data() + IDENTITY_OFFSET, request.burst);
  store_le32(datagram.data() + INDEX_OFFSET, static_cast<std::uint32_t>(request.first));
  store_le32(datagram.data() + TOTAL_OFFSET, static_cast<std::uint32_t>(request.count));
  seal(datagram, key);
  return datagram;
}

std::optional<TimesRequest> check_times_request(long length, const std::uint8_t* bytes,
                                                std::uint64_t burst,
                                                std::span<const std::uint8_t> key) {
  if (!framed(length, bytes, REQUEST_TEXT, key) || !zeros(bytes + REQUEST_END, bytes + BODY_SIZE)) {
    return std::nullopt;
  }
  const TimesRequest request{load_le64(bytes + IDENTITY_OFFSET), load_le32(bytes + INDEX_OFFSET),
                             load_le32(bytes + TOTAL_OFFSET)};
  if (request.burst != burst || request.first < 0 || request.count < 1) return std::nullopt;
  return request;
}

std::vector<TimesDatagram> times_table(std::uint64_t burst, std::span<const SendStamp> stamps,
                                       SendClock clock, std::span<const std::uint8_t> key) {
  std::vector<SendStamp> ordered(stamps.begin(), stamps.end());
  std::sort(ordered.begin(), ordered.end(), [](const SendStamp& a, const SendStamp& b) {
    return a.thread != b.thread ? a.thread < b.thread : a.first_packet < b.first_packet;
  });
  // Each datagram's entries: a run of one thread's, as many as fit and lie
  // within the 32 bits of time after the least of them.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t start = 0; start < ordered.size();) {
    std::size_t end = start + 1;
    std::int64_t least = ordered[start].nanoseconds;
    std::int64_t most = least;
    while (end < ordered.size() && end - start < static_cast<std::size_t>(TIMES_ENTRIES) &&
           ordered[end].thread == ordered[start].thread) {
      const std::int64_t at = ordered[end].nanoseconds;
      if (std::max(most, at) - std::min(least, at) > MOST_AFTER_BASE) break;
      least = std::min(least, at);
      most = std::max(most, at);
      ++end;
    }
    runs.emplace_back(start, end);
    start = end;
  }
  std::vector<TimesDatagram> table;
  table.reserve(runs.size());
  for (const auto& [start, end] : runs) {
    TimesDatagram datagram = with_text(MESSAGE_TEXT);
    std::uint8_t* bytes = datagram.data();
    std::int64_t base = ordered[start].nanoseconds;
    for (std::size_t i = start; i < end; ++i) base = std::min(base, ordered[i].nanoseconds);
    store_le64(bytes + IDENTITY_OFFSET, burst);
    store_le32(bytes + INDEX_OFFSET, static_cast<std::uint32_t>(table.size()));
    store_le32(bytes + TOTAL_OFFSET, static_cast<std::uint32_t>(runs.size()));
    store_le32(bytes + THREAD_OFFSET, static_cast<std::uint32_t>(ordered[start].thread));
    store_le16(bytes + ENTRIES_OFFSET, static_cast<std::uint16_t>(end - start));
    store_le16(bytes + CLOCK_OFFSET, static_cast<std::uint16_t>(clock));
    store_le64(bytes + BASE_OFFSET, static_cast<std::uint64_t>(base));
    std::uint8_t* entry = bytes + TIMES_HEADER_SIZE;
    for (std::size_t i = start; i < end; ++i, entry += TIMES_ENTRY_SIZE) {
      const SendStamp& stamp = ordered[i];
      store_le32(entry, static_cast<std::uint32_t>(stamp.first_packet));
      store_le16(entry + 4, static_cast<std::uint16_t>(std::clamp(stamp.count, 0, 0xFFFF)));
      store_le32(entry + 8, static_cast<std::uint32_t>(stamp.nanoseconds - base));
      const std::int64_t queued =
          stamp.host_queued < 0 ? -1 : std::min(stamp.host_queued, MOST_QUEUED);
      store_le32(entry + 12, static_cast<std::uint32_t>(static_cast<std::int32_t>(queued)));
    }
    seal(datagram, key);
    table.push_back(datagram);
  }
  return table;
}

std::optional<TimesMessage> check_times_message(long length, const std::uint8_t* bytes,
                                                std::uint64_t burst, std::int32_t threads,
                                                std::int32_t packets, std::int32_t most_datagrams,
                                                std::span<const std::uint8_t> key) {
  if (!framed(length, bytes, MESSAGE_TEXT, key)) return std::nullopt;
  TimesMessage message;
  message.burst = load_le64(bytes + IDENTITY_OFFSET);
  message.index = load_le32(bytes + INDEX_OFFSET);
  message.total = load_le32(bytes + TOTAL_OFFSET);
  const std::int32_t thread = load_le32(bytes + THREAD_OFFSET);
  const int entries = load_le16(bytes + ENTRIES_OFFSET);
  const int clock = load_le16(bytes + CLOCK_OFFSET);
  const auto base = static_cast<std::int64_t>(load_le64(bytes + BASE_OFFSET));
  if (message.burst != burst || message.total < 1 || message.total > most_datagrams ||
      message.index < 0 || message.index >= message.total || thread < 0 || thread >= threads ||
      entries < 1 || entries > TIMES_ENTRIES ||
      (clock != static_cast<int>(SendClock::kernel) &&
       clock != static_cast<int>(SendClock::user)) ||
      base < 0 || base > std::numeric_limits<std::int64_t>::max() - MOST_AFTER_BASE) {
    return std::nullopt;
  }
  message.clock = static_cast<SendClock>(clock);
  const std::uint8_t* entry = bytes + TIMES_HEADER_SIZE;
  message.stamps.reserve(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i, entry += TIMES_ENTRY_SIZE) {
    const std::int32_t first = load_le32(entry);
    const int count = load_le16(entry + 4);
    const std::int32_t queued = load_le32(entry + 12);
    if (first < 0 || count < 1 || count > UDP_MAX_SEGMENTS || first > packets - count ||
        load_le16(entry + 6) != 0 || queued < -1) {
      return std::nullopt;
    }
    message.stamps.push_back(
        {thread, first, count, base + static_cast<std::int64_t>(load_le32u(entry + 8)), queued});
  }
  if (!zeros(entry, bytes + BODY_SIZE)) return std::nullopt;
  return message;
}

}  // namespace lumo
