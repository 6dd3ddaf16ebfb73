/*
 * Checks the wire form of the delay result and of the announcement that asks for it. Two helpers
 * build a result and figures that agree with each other; the tests fill them into bytes and expect
 * an equal value back, or change the bytes and expect nothing. The announcement's first bytes are
 * also read as a plain announcement, so the longer form must keep that layout.
 */
#include "common/delay_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/byte_order.h"

namespace lumo {
namespace {

const std::vector<std::uint8_t> KEY(32, 0x3C);

// Four threads of 500 packets make 2000 datagrams, of which 1800 came; the figures and the refused
// cases are chosen against these numbers.
ResultMessage counted() {
  ResultMessage result;
  result.threads = 4;
  result.packets = 500;
  result.received = 1800;
  result.host_drops = 0;
  result.arrival_spread_microseconds = 52'000;
  // Wider than 32 bits: an identity cut to its low half would read back as 1.
  result.burst = 0xFEED'FACE'0000'0001;
  result.below_socket_drops = 0;
  return result;
}

// Figures in whole microseconds, as the wire carries them.
DelayFigures figures() {
  DelayFigures delay;
  // 0.019065 s travels as 19065; a finer fraction would be lost on the wire and the comparison
  // would fail.
  delay.all = DelaySummary{0.019065, 0.035224, 0.039001, 0.039294, 1790};
  delay.host = DelaySummary{0.000001, 0.000002, 0.000003, 0.000004, 1790};
  // 1790 joined and 10 unjoined use up the 1800 received exactly.
  delay.joined = 1790;
  delay.unjoined = 10;
  delay.table_datagrams = 29;
  delay.table_received = 28;
  return delay;
}

TEST(DelayResultTest, WhatLumorxSendsReadsBackAsItWasSent) {
  DelayFigures coalesced = figures();
  coalesced.rx_coalesced = true;
  coalesced.clock = SendClock::user;
  coalesced.all->count = 28;
  coalesced.host.reset();
  DelayFigures nothing_joined = figures();
  // Not the same as no figures at all: the table's counts and the clock remain and must come back.
  nothing_joined.all.reset();
  nothing_joined.host.reset();
  nothing_joined.joined = 0;
  struct Case {
    const char* what;
    DelayResult sent;
  };
  const Case cases[] = {
      {"every figure", {counted(), figures()}},
      {"per train, by the program's clock, no wait at home known", {counted(), coalesced}},
      {"a table, but nothing joined to it", {counted(), nothing_joined}},
      {"no figures at all", {counted(), std::nullopt}},
  };
  for (const Case& c : cases) {
    for (const bool keyed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (keyed ? ", keyed" : ""));
      const std::span<const std::uint8_t> key = keyed ? std::span(KEY) : std::span<std::uint8_t>();
      const std::vector<std::uint8_t> bytes = fill_delay_result(c.sent, key);
      ASSERT_EQ(delay_result_size(keyed), static_cast<long>(bytes.size()));
      EXPECT_EQ(c.sent, check_delay_result(static_cast<long>(bytes.size()), bytes.data(), key));
      // Its first bytes are the plain result's.
      const ResultDatagram plain = fill_result(c.sent.result);
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin()));
    }
  }
}

TEST(DelayResultTest, TheAnnouncementAsksForTheTimesAndIsAsLongAsAQuestionForThem) {
  const InitialMessage counts{4, 500};
  for (const bool keyed : {false, true}) {
    const std::span<const std::uint8_t> key = keyed ? std::span(KEY) : std::span<std::uint8_t>();
    const std::vector<std::uint8_t> bytes = fill_delay_announcement(counts, 77, key);
    const long size = static_cast<long>(bytes.size());
    EXPECT_EQ(TIMES_SIZE, size);
    EXPECT_GE(size, delay_result_size(keyed));
    EXPECT_EQ(ASKS_SEND_TIMES, announcement_asks(bytes.data(), size));
    EXPECT_EQ(77u, announcement_identity(bytes.data(), size));
    Datagram first{};
    std::copy_n(bytes.begin(), first.size(), first.begin());
    const std::optional<InitialMessage> read = check_announcement(DATAGRAM_SIZE, first);
    ASSERT_TRUE(read);
    EXPECT_EQ(4, read->threads);
    EXPECT_EQ(500, read->packets);
  }
}

TEST(DelayResultTest, WhatCannotBeIsRefused) {
  using Change = std::function<void(std::vector<std::uint8_t>&)>;
  // The offset and value are captured by copy, because the change runs after field() has returned.
  // Through the cast, -2 is stored as FE FF FF FF.
  const auto field = [](std::size_t at, std::int32_t value) -> Change {
    return [=](std::vector<std::uint8_t>& bytes) {
      store_le32(bytes.data() + at, static_cast<std::uint32_t>(value));
    };
  };
  // Five 32-bit integers take 20 bytes and a pair of counts 8, so the clock byte lies 56 bytes
  // past the plain result. These offsets must follow the wire layout, or the cases alter other
  // fields.
  constexpr std::size_t ALL = RESULT_SIZE, COUNTS = ALL + 20, HOST = COUNTS + 8, TABLE = HOST + 20,
                        CLOCK = TABLE + 8;
  struct Case {
    const char* what;
    Change change;
  };
  // Each change breaks a rule against the sent figures: a median of 40000 exceeds the 90th
  // percentile's 35224, 1800 joined with 10 unjoined exceed the 1800 received, and 30 of the table
  // exceed its 29.
  const Case cases[] = {
      {"a median above the 90th percentile", field(ALL, 40'000)},
      {"a time below -1", field(ALL + 12, -2)},
      {"some times but not all", field(ALL + 4, -1)},
      {"more joined than received", field(COUNTS, 1800)},
      {"more delays than joined", field(ALL + 16, 1791)},
      {"more waits at home than delays", field(HOST + 16, 1791)},
      {"more of the table than it had", field(TABLE + 4, 30)},
      {"a clock that is neither", [](auto& bytes) { bytes[CLOCK] = 3; }},
      {"no clock, yet figures", [](auto& bytes) { bytes[CLOCK] = 0; }},
      {"a coalescing byte beyond 1", [](auto& bytes) { bytes[CLOCK + 1] = 2; }},
      {"a byte of the zero fill", [](auto& bytes) { bytes[DELAY_RESULT_SIZE - 1] = 1; }},
      {"a result that cannot be", field(MESSAGE_TEXT_SIZE + 8, 2001)},
  };
  const DelayResult sent{counted(), figures()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled anew for each case, so that changes do not add up, and without a key, so that no
    // refusal comes from the hash.
    std::vector<std::uint8_t> bytes = fill_delay_result(sent, {});
    c.change(bytes);
    EXPECT_EQ(std::nullopt, check_delay_result(static_cast<long>(bytes.size()), bytes.data(), {}));
  }
  // Of the right length only, and sealed only with the key.
  const std::vector<std::uint8_t> plain = fill_delay_result(sent, {});
  EXPECT_EQ(std::nullopt, check_delay_result(RESULT_SIZE, plain.data(), {}));
  EXPECT_EQ(std::nullopt, check_delay_result(DELAY_RESULT_SIZE - 1, plain.data(), {}));
  std::vector<std::uint8_t> keyed = fill_delay_result(sent, KEY);
  EXPECT_EQ(std::nullopt, check_delay_result(DELAY_RESULT_SIZE, keyed.data(), KEY));
  // The length is right here, but the hash was made before this bit changed.
  keyed[10] ^= 1;
  EXPECT_EQ(std::nullopt, check_delay_result(static_cast<long>(keyed.size()), keyed.data(), KEY));
}

}  // namespace
}  // namespace lumo
