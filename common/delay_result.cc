/*
 * Writes the announcement that asks for send times, and writes and reads the result that carries
 * delay figures. A result begins with the plain result's bytes, followed by the figures at fixed
 * offsets and zeros up to DELAY_RESULT_SIZE. With a key, sealed appends a tag over everything
 * before it, so it has to be the last step of writing, and check_delay_result compares that tag
 * before it reads a field. A clock byte of 0 means that the result has no figures.
 */
#include "common/delay_result.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/byte_order.h"

namespace lumo {
namespace {

// Negative, so it cannot be mistaken for a time, which microseconds clamps to 0 or more.
constexpr std::int32_t NONE = -1;
constexpr std::int32_t MOST = std::numeric_limits<std::int32_t>::max();
// The byte offsets of the fields after the result: a summary is its four
// times and the delays they were reckoned from.
constexpr std::size_t ALL_AT = RESULT_SIZE;
// A summary takes five 4-byte fields, 20 bytes. Counted from ALL_AT, the counts are at 20, the
// host's summary at 28, the table at 48, the clock at 56 and the coalesced flag at 57. Writer and
// reader share these offsets, so moving one changes the format for both.
constexpr std::size_t COUNTS_AT = ALL_AT + 20;
constexpr std::size_t HOST_AT = COUNTS_AT + 8;
constexpr std::size_t TABLE_AT = HOST_AT + 20;
constexpr std::size_t CLOCK_AT = TABLE_AT + 8;
constexpr std::size_t COALESCED_AT = CLOCK_AT + 1;
static_assert(COALESCED_AT + 1 <= DELAY_RESULT_SIZE);

// Rounds to whole microseconds, so 100 ns travels as 0. The clamp comes before the cast because
// converting a double outside the integer's range is undefined.
std::int32_t microseconds(double seconds) {
  return static_cast<std::int32_t>(
      std::clamp<double>(static_cast<double>(std::llround(seconds * 1e6)), 0, MOST));
}
std::int32_t count(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, MOST));
}
void put(std::uint8_t* at, std::int32_t value) {
  store_le32(at, static_cast<std::uint32_t>(value));
}

std::vector<std::uint8_t> sealed(std::vector<std::uint8_t> bytes,
                                 std::span<const std::uint8_t> key) {
  if (key.empty()) return bytes;
  // Reckoned before the insertion, so the tag covers the message and not itself. A byte changed
  // afterwards would no longer match it.
  const Tag tag = keyed_hash(key, bytes);
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  return bytes;
}

void put_summary(std::uint8_t* at, const std::optional<DelaySummary>& summary) {
  const std::int32_t fields[5] = {
      summary ? microseconds(summary->p50) : NONE, summary ? microseconds(summary->p90) : NONE,
      summary ? microseconds(summary->p99) : NONE, summary ? microseconds(summary->max) : NONE,
      summary ? count(summary->count) : 0};
  for (std::size_t i = 0; i < 5; ++i) put(at + 4 * i, fields[i]);
}

// The summary at `at`: none (every time NONE, no delays), or times in
// order from 0 reckoned from some delays; nothing where it is neither.
std::optional<std::optional<DelaySummary>> summary_at(const std::uint8_t* at) {
  std::array<std::int32_t, 4> times{};
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = load_le32(at + 4 * i);
  const std::int32_t delays = load_le32(at + 16);
  if (std::all_of(times.begin(), times.end(), [](std::int32_t t) { return t == NONE; }) &&
      delays == 0) {
    return std::optional<DelaySummary>{};
  }
  // With the first time at least 0 and the rest in ascending order, none can be negative. Equal
  // times pass. A mix of NONE and real times fails here, as do four NONE with a count other than
  // 0.
  if (delays <= 0 || times[0] < 0 || !std::is_sorted(times.begin(), times.end())) {
    return std::nullopt;
  }
  return std::optional<DelaySummary>{
      DelaySummary{times[0] / 1e6, times[1] / 1e6, times[2] / 1e6, times[3] / 1e6, delays}};
}

}  // namespace

std::vector<std::uint8_t> fill_delay_announcement(const InitialMessage& message,
                                                  std::uint64_t identity,
                                                  std::span<const std::uint8_t> key) {
  const IdentifiedAnnouncement identified =
      fill_identified_announcement(message, identity, ASKS_SEND_TIMES);
  // Leaves TAG_SIZE bytes free where a key is given, for the tag that sealed appends.
  std::vector<std::uint8_t> bytes(TIMES_SIZE - (key.empty() ? 0 : TAG_SIZE), 0);
  std::copy(identified.begin(), identified.end(), bytes.begin());
  return sealed(std::move(bytes), key);
}

std::vector<std::uint8_t> fill_delay_result(const DelayResult& result,
                                            std::span<const std::uint8_t> key) {
  std::vector<std::uint8_t> bytes(DELAY_RESULT_SIZE, 0);
  const ResultDatagram plain = fill_result(result.result);
  std::copy(plain.begin(), plain.end(), bytes.begin());
  std::uint8_t* const at = bytes.data();
  const std::optional<DelayFigures>& delay = result.delay;
  // Written even without figures: summary_at refuses an all-zero summary, since its count is 0
  // while its times are not NONE.
  put_summary(at + ALL_AT, delay ? delay->all : std::nullopt);
  put_summary(at + HOST_AT, delay ? delay->host : std::nullopt);
  // Without figures these fields keep the zeros the buffer started with, which is what the reader
  // demands when the clock is 0. A SendClock with the value 0 would therefore be read as no
  // figures.
  if (delay) {
    put(at + COUNTS_AT, count(delay->joined));
    put(at + COUNTS_AT + 4, count(delay->unjoined));
    put(at + TABLE_AT, delay->table_datagrams);
    put(at + TABLE_AT + 4, delay->table_received);
    at[CLOCK_AT] = static_cast<std::uint8_t>(delay->clock);
    at[COALESCED_AT] = delay->rx_coalesced ? 1 : 0;
  }
  return sealed(std::move(bytes), key);
}

std::optional<DelayResult> check_delay_result(long length, const std::uint8_t* bytes,
                                              std::span<const std::uint8_t> key) {
  // The exact length comes first, since every read below relies on it.
  if (length != delay_result_size(!key.empty())) return std::nullopt;
  if (!key.empty() && !tag_matches(key, {bytes, DELAY_RESULT_SIZE}, bytes + DELAY_RESULT_SIZE)) {
    return std::nullopt;
  }
  ResultDatagram plain{};
  std::memcpy(plain.data(), bytes, plain.size());
  const std::optional<ResultMessage> result = check_result(RESULT_SIZE, plain);
  if (!result) return std::nullopt;
  // The unused tail must be zero, so a datagram with anything there is refused.
  for (std::size_t i = COALESCED_AT + 1; i < DELAY_RESULT_SIZE; ++i) {
    if (bytes[i] != 0) return std::nullopt;
  }
  const std::optional<std::optional<DelaySummary>> all = summary_at(bytes + ALL_AT);
  const std::optional<std::optional<DelaySummary>> host = summary_at(bytes + HOST_AT);
  const std::int32_t joined = load_le32(bytes + COUNTS_AT);
  const std::int32_t unjoined = load_le32(bytes + COUNTS_AT + 4);
  const std::int32_t table = load_le32(bytes + TABLE_AT);
  const std::int32_t table_received = load_le32(bytes + TABLE_AT + 4);
  const std::uint8_t clock = bytes[CLOCK_AT];
  const std::uint8_t coalesced = bytes[COALESCED_AT];
  // Tests whether the summaries were well formed; `*all` and `*host` below ask whether they are
  // present.
  if (!all || !host) return std::nullopt;
  if (clock == 0) {
    // No figures: every field as a result without them has it.
    if (*all || *host || joined != 0 || unjoined != 0 || table != 0 || table_received != 0 ||
        coalesced != 0) {
      return std::nullopt;
    }
    return DelayResult{*result, std::nullopt};
  }
  if (clock != static_cast<std::uint8_t>(SendClock::kernel) &&
      clock != static_cast<std::uint8_t>(SendClock::user)) {
    return std::nullopt;
  }
  // Each delay is a joined arrival's (or a train's), and each wait at home
  // one of theirs.
  const std::int64_t delays = *all ? (*all)->count : 0;
  // With 4 datagrams received, 3 joined and 1 unjoined pass, but 3 and 2 do not. The sum is taken
  // in 64 bits because two large 32-bit counts could overflow. A summary must be there exactly
  // when something was joined, and its count may be below `joined`, as a train can share one
  // delay.
  if (coalesced > 1 || joined < 0 || unjoined < 0 || table < 0 || table_received < 0 ||
      table_received > table || std::int64_t{joined} + unjoined > result->received ||
      delays > joined || (*all).has_value() != (joined > 0) ||
      (*host ? (*host)->count : 0) > delays) {
    return std::nullopt;
  }
  // The cast is sound because the clock was matched against both enumerators above.
  DelayFigures figures{
      *all,          *host, joined, unjoined, table, table_received, static_cast<SendClock>(clock),
      coalesced == 1};
  return DelayResult{*result, figures};
}

}  // namespace lumo
