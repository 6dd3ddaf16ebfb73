/*
 * Checks the result datagram byte by byte and then from both sides of its limits. One valid sample
 * serves throughout: it is filled and read back, pushed to the most a phase can hold, and spoiled
 * in one place at a time to see it refused. The announcement that asks for a result is tested for
 * its length, its identity and its asks byte.
 */
#include "common/result_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

namespace lumo {
namespace {

// In the order of the struct: 10 threads, 1000 packets, 9876 received, 3 copies, 2 rejected, 1
// timeout, 7 host drops, the spread, the identity and the drops below the socket. The values all
// differ, so two swapped fields would show.
const ResultMessage SAMPLE{10, 1000, 9876, 3, 2, 1, 7, 123456, 0x0123456789abcdefULL, 4720};

TEST(ResultMessageTest, FilledAsTheWireLayoutSays) {
  const ResultDatagram datagram = fill_result(SAMPLE);
  // Low bytes come first: 9876 is 0x2694 and appears as 94 26, 123456 is 0x1e240 and appears as 40
  // e2 01, and 4720 is 0x1270 and appears as 70 12.
  const ResultDatagram expected = {
      'R',  'e',  's',  'u',  'l',  't',  ' ',  'M',  'e',  's',  's', 'a', 'g',  'e',  0,    0,
      10,   0,    0,    0,    0xe8, 0x03, 0,    0,    0x94, 0x26, 0,   0,   3,    0,    0,    0,
      2,    0,    0,    0,    1,    0,    0,    0,    7,    0,    0,   0,   0x40, 0xe2, 0x01, 0,
      0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01, 0x70, 0x12, 0,   0,   0,    0,    0,    0};
  EXPECT_EQ(expected, datagram);
  EXPECT_EQ(SAMPLE, check_result(RESULT_SIZE, datagram));
  ResultMessage unknown_drops = SAMPLE;
  // -1 travels as four 0xff bytes and must come back as -1, not as a large count.
  unknown_drops.host_drops = -1;
  EXPECT_EQ(unknown_drops, check_result(RESULT_SIZE, fill_result(unknown_drops)));
  unknown_drops.below_socket_drops = -1;
  EXPECT_EQ(unknown_drops, check_result(RESULT_SIZE, fill_result(unknown_drops)));
}

// The most a phase can hold, and no more: SAMPLE took 9876 + 2 + 1 of its
// 10000 iterations, so 121 more copies beyond the first 10000 are possible.
TEST(ResultMessageTest, WhatAPhaseCanHoldIsAccepted) {
  ResultMessage full = SAMPLE;
  full.copies = 10000 + 121;
  // Each kind of drops has a limit of its own and takes no part in the sum of iterations, so both
  // may stand at 10000 beside a full phase.
  full.host_drops = 10000;
  full.below_socket_drops = 10000;
  EXPECT_EQ(full, check_result(RESULT_SIZE, fill_result(full)));
  // One copy more makes 9876 + 2 + 1 + 122 = 10001, over the 10000 iterations.
  full.copies = 10000 + 122;
  EXPECT_EQ(std::nullopt, check_result(RESULT_SIZE, fill_result(full)));
}

TEST(ResultMessageTest, AnAnnouncementThatAsksForAResultIsAsLongAsIt) {
  const IdentifiedAnnouncement bytes =
      fill_identified_announcement({10, 1000}, 0x0123456789abcdefULL);
  const Datagram plain = fill_announcement({10, 1000});
  // The first bytes equal the plain announcement, so a reader that stops there sees no difference.
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin()));
  EXPECT_EQ(0xef, bytes[DATAGRAM_SIZE]);
  EXPECT_EQ(0x01, bytes[DATAGRAM_SIZE + 7]);
  EXPECT_TRUE(std::all_of(bytes.begin() + DATAGRAM_SIZE + 8, bytes.end(),
                          [](std::uint8_t byte) { return byte == 0; }));
  EXPECT_EQ(0x0123456789abcdefULL, announcement_identity(bytes.data(), RESULT_SIZE));
  // Only the stated size grows, not the buffer; that is in bounds because the identity is read
  // from bytes 24 to 31 whatever the size.
  EXPECT_EQ(0x0123456789abcdefULL, announcement_identity(bytes.data(), RESULT_SIZE + 100));
  // Shorter than a result: a reply would multiply what was sent.
  EXPECT_EQ(std::nullopt, announcement_identity(bytes.data(), RESULT_SIZE - 1));
  EXPECT_EQ(std::nullopt, announcement_identity(bytes.data(), DATAGRAM_SIZE));
  EXPECT_EQ(0, announcement_asks(bytes.data(), RESULT_SIZE));
  // Asking for the send times besides: the same but for one byte.
  const IdentifiedAnnouncement asking =
      fill_identified_announcement({10, 1000}, 0x0123456789abcdefULL, ASKS_SEND_TIMES);
  EXPECT_EQ(ASKS_SEND_TIMES, announcement_asks(asking.data(), RESULT_SIZE));
  EXPECT_EQ(0, announcement_asks(asking.data(), DATAGRAM_SIZE)) << "no identity, no asks";
  // With these two operations inner_product counts the positions where the arrays differ; one
  // means that only the asks byte changed.
  EXPECT_EQ(1, std::inner_product(bytes.begin(), bytes.end(), asking.begin(), 0, std::plus<>(),
                                  std::not_equal_to<>()));
}

TEST(ResultMessageTest, HostileDatagramsAreRefused) {
  struct Case {
    const char* what;
    long length;
    std::function<void(ResultDatagram&)> spoil;
  };
  // The index is the field's place on the wire, so field(3, v) writes the copies, at 16 + 4 * 3 =
  // 28.
  const auto field = [](std::size_t index, std::int32_t value) {
    return
        [index, value](ResultDatagram& d) { store_le32(d, MESSAGE_TEXT_SIZE + 4 * index, value); };
  };
  // The first four cases leave the bytes intact, so only the length can refuse them. Among the
  // totals, 124 rejected gives 9876 + 124 + 1 = 10001, one too many, and 2147483647 timeouts would
  // overflow a sum kept in 32 bits.
  const Case cases[] = {
      {"too short", RESULT_SIZE - 1, [](ResultDatagram&) {}},
      {"too long", RESULT_SIZE + 1, [](ResultDatagram&) {}},
      {"nothing", 0, [](ResultDatagram&) {}},
      {"a failed read", -1, [](ResultDatagram&) {}},
      {"another text", RESULT_SIZE, [](ResultDatagram& d) { d[0] = 'r'; }},
      {"the fill not zero", RESULT_SIZE, [](ResultDatagram& d) { d[15] = 1; }},
      {"no threads", RESULT_SIZE, field(0, 0)},
      {"too many threads", RESULT_SIZE, field(0, 101)},
      {"no packets", RESULT_SIZE, field(1, 0)},
      {"too many packets", RESULT_SIZE, field(1, 10001)},
      {"more received than sent", RESULT_SIZE, field(2, 10001)},
      {"negative received", RESULT_SIZE, field(2, -1)},
      {"negative copies", RESULT_SIZE, field(3, -1)},
      {"negative rejected", RESULT_SIZE, field(4, -1)},
      {"negative timeouts", RESULT_SIZE, field(5, -1)},
      {"host drops below -1", RESULT_SIZE, field(6, -2)},
      {"a negative spread", RESULT_SIZE, field(7, -1)},
      {"drops below the socket below -1", RESULT_SIZE,
       [](ResultDatagram& d) { store_le32(d, RESULT_BELOW_SOCKET_OFFSET, -2); }},
      {"the last bytes not zero", RESULT_SIZE, [](ResultDatagram& d) { d[RESULT_SIZE - 1] = 1; }},
      // Beyond what a phase of 10 x 1000 iterations can hold.
      {"rejected beyond the burst", RESULT_SIZE, field(4, 10001)},
      {"timeouts beyond the burst", RESULT_SIZE, field(5, 2147483647)},
      {"received, rejected and timeouts beyond it together", RESULT_SIZE, field(4, 124)},
      {"copies that took more than it had left", RESULT_SIZE, field(3, 10000 + 122)},
      {"host drops beyond the burst", RESULT_SIZE, field(6, 10001)},
      {"drops below the socket beyond the burst", RESULT_SIZE,
       [](ResultDatagram& d) { store_le32(d, RESULT_BELOW_SOCKET_OFFSET, 2147483647); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh datagram that is valid as it stands, so a refusal comes from
    // that case's change or length alone.
    ResultDatagram datagram = fill_result(SAMPLE);
    c.spoil(datagram);
    EXPECT_EQ(std::nullopt, check_result(c.length, datagram));
  }
}

}  // namespace
}  // namespace lumo
