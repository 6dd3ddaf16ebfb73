#include "common/times_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/byte_order.h"

namespace lumo {

void PrintTo(const SendStamp& s, std::ostream* out) {
  *out << "{thread " << s.thread << ", " << s.first_packet << "+" << s.count << " at "
       << s.nanoseconds << ", queued " << s.host_queued << "}";
}

namespace {

constexpr std::uint64_t BURST = 0x0123'4567'89AB'CDEF;
const std::vector<std::uint8_t> KEY(32, 0x5A);
constexpr std::int64_t NOW = 1'799'000'000'000'000'000;  // 2027, in nanoseconds

// Thread 0 sent 150 calls 1 us apart, each of one datagram; thread 2 two
// trains of 64, the second 5 s after the first; a wait too long for its
// 31 bits is carried as the most they hold.
std::vector<SendStamp> burst_stamps() {
  std::vector<SendStamp> stamps;
  for (std::int32_t p = 0; p < 150; ++p) stamps.push_back({0, p, 1, NOW + 1000 * p, 10 * p});
  stamps.push_back({2, 64, 64, NOW + 5'000'000'000, -1});
  stamps.push_back({2, 0, 64, NOW, 3'000'000'000});
  return stamps;
}

// The table, read back: every stamp as it was sent, in datagrams of one
// thread each, split where one would hold more than 70 or span more than
// 4.29 s; keyed and not.
TEST(TimesMessageTest, TheTableReadsBackAsItWasSent) {
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "without a key");
    const std::span<const std::uint8_t> key =
        keyed ? std::span<const std::uint8_t>(KEY) : std::span<const std::uint8_t>();
    const std::vector<TimesDatagram> table =
        times_table(BURST, burst_stamps(), SendClock::kernel, key);
    ASSERT_EQ(5u, table.size()) << "70 + 70 + 10 of thread 0, two of thread 2";
    std::vector<SendStamp> read;
    for (std::size_t i = 0; i < table.size(); ++i) {
      const std::optional<TimesMessage> message =
          check_times_message(TIMES_SIZE, table[i].data(), BURST, 3, 150, 100, key);
      ASSERT_TRUE(message) << "datagram " << i;
      EXPECT_EQ(static_cast<std::int32_t>(i), message->index);
      EXPECT_EQ(5, message->total);
      EXPECT_EQ(SendClock::kernel, message->clock);
      read.insert(read.end(), message->stamps.begin(), message->stamps.end());
    }
    std::vector<SendStamp> expected = burst_stamps();
    std::swap(expected[150], expected[151]);  // in the order of packets
    expected[150].host_queued = 0x7FFF'FFFF;
    EXPECT_EQ(expected, read);
  }
}

// A question reads back as asked, and only under its burst and key.
TEST(TimesMessageTest, ARequestIsReadOnlyForItsBurstAndKey) {
  const TimesRequest asked{BURST, 3, 8};
  const TimesDatagram keyed = fill_times_request(asked, KEY);
  const TimesDatagram plain = fill_times_request(asked, {});
  EXPECT_EQ(asked, check_times_request(TIMES_SIZE, keyed.data(), BURST, KEY));
  EXPECT_EQ(asked, check_times_request(TIMES_SIZE, plain.data(), BURST, {}));
  EXPECT_FALSE(check_times_request(TIMES_SIZE, keyed.data(), BURST, {})) << "a tag where zeros are";
  EXPECT_FALSE(check_times_request(TIMES_SIZE, plain.data(), BURST, KEY)) << "no tag";
  EXPECT_FALSE(check_times_request(TIMES_SIZE, plain.data(), BURST + 1, {})) << "another burst";
  EXPECT_FALSE(check_times_request(TIMES_SIZE - 1, plain.data(), BURST, {})) << "short";
  TimesDatagram bent = plain;
  bent[600] = 1;
  EXPECT_FALSE(check_times_request(TIMES_SIZE, bent.data(), BURST, {})) << "not zeros";
  const TimesDatagram none = fill_times_request({BURST, 0, 0}, {});
  EXPECT_FALSE(check_times_request(TIMES_SIZE, none.data(), BURST, {})) << "asks for nothing";
  const TimesDatagram message = times_table(BURST, burst_stamps(), SendClock::kernel, {})[0];
  EXPECT_FALSE(check_times_request(TIMES_SIZE, message.data(), BURST, {})) << "an answer";
}

// Each way a table datagram can be wrong, made from a good one of thread 2
// (two trains of 64, of a burst of 3 x 128, the table at most 100 long).
TEST(TimesMessageTest, EachWrongTableDatagramIsRefused) {
  const std::vector<TimesDatagram> table = times_table(BURST, burst_stamps(), SendClock::user, KEY);
  const TimesDatagram good = table[3];
  ASSERT_TRUE(check_times_message(TIMES_SIZE, good.data(), BURST, 3, 128, 100, KEY));
  struct Case {
    const char* what;
    std::function<void(std::uint8_t*)> bend;
    bool reseal;
  };
  const Case cases[] = {
      {"a byte changed on the way", [](std::uint8_t* b) { b[60] ^= 1; }, false},
      {"another text", [](std::uint8_t* b) { b[0] = 'X'; }, true},
      {"an index past the total", [](std::uint8_t* b) { store_le32(b + 24, 5); }, true},
      {"a table longer than the burst can need", [](std::uint8_t* b) { store_le32(b + 28, 101); },
       true},
      {"a thread past the burst's", [](std::uint8_t* b) { store_le32(b + 32, 3); }, true},
      {"no entries", [](std::uint8_t* b) { store_le16(b + 36, 0); }, true},
      {"more entries than fit", [](std::uint8_t* b) { store_le16(b + 36, TIMES_ENTRIES + 1); },
       true},
      {"an unknown clock", [](std::uint8_t* b) { store_le16(b + 38, 3); }, true},
      {"a call past the thread's packets", [](std::uint8_t* b) { store_le32(b + 48, 65); }, true},
      {"a call of no datagrams", [](std::uint8_t* b) { store_le16(b + 52, 0); }, true},
      {"a call longer than a train", [](std::uint8_t* b) { store_le16(b + 52, 65); }, true},
      {"a reserved field not zero", [](std::uint8_t* b) { store_le16(b + 54, 1); }, true},
      {"a wait below unknown", [](std::uint8_t* b) { store_le32(b + 60, 0xFFFF'FFFE); }, true},
      {"bytes after the entries", [](std::uint8_t* b) { b[TIMES_HEADER_SIZE + 3 * 16] = 1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimesDatagram bent = good;
    c.bend(bent.data());
    if (c.reseal) {
      const Tag tag = keyed_hash(KEY, {bent.data(), TIMES_SIZE - TAG_SIZE});
      std::copy(tag.begin(), tag.end(), bent.end() - TAG_SIZE);
    }
    EXPECT_FALSE(check_times_message(TIMES_SIZE, bent.data(), BURST, 3, 128, 100, KEY));
  }
  EXPECT_FALSE(check_times_message(TIMES_SIZE, good.data(), BURST + 1, 3, 128, 100, KEY));
  EXPECT_FALSE(check_times_message(TIMES_SIZE, good.data(), BURST, 3, 128, 100, {}));
}

}  // namespace
}  // namespace lumo
