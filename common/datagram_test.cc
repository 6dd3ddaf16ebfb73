/*
 * Checks the datagrams' byte layout and the limits of both acceptance checks. Expected wire bytes
 * are written out as hex, so an error made alike in storing and loading would still show. The
 * tables start from a well-formed datagram and alter bytes, fields or the stated length, which
 * ties a refusal to the property its label names. One last test repeats the number limits at the
 * smallest and largest announcement.
 */
#include "common/datagram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace lumo {
namespace {

std::string hex(const Datagram& datagram) {
  std::string text;
  // Room for a space, two hex digits and the terminating zero.
  char byte[4];
  for (std::uint8_t b : datagram) {
    // Only the first byte goes without a leading space, as `text` is still empty then.
    std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", b);
    text += byte;
  }
  return text;
}

// Takes its datagram by value, so one base can serve many cases without being changed.
Datagram with_fields(Datagram datagram, std::int32_t first, std::int32_t second) {
  store_le32(datagram, FIRST_FIELD_OFFSET, first);
  store_le32(datagram, SECOND_FIELD_OFFSET, second);
  return datagram;
}

TEST(DatagramTest, FilledDatagramsMatchTheWireVectors) {
  // 10 is stored as 0A 00 00 00, and 1000, which is 0x3E8, as E8 03 00 00.
  EXPECT_EQ("49 6E 69 74 69 61 6C 20 4D 65 73 73 61 67 65 00 0A 00 00 00 E8 03 00 00",
            hex(fill_announcement({10, 1000})));

  Datagram test = fill_test_message(3);
  EXPECT_EQ("54 65 73 74 20 4D 65 73 73 61 67 65 00 00 00 00 03 00 00 00 00 00 00 00", hex(test));
  // 257 is 0x101, so two of the four bytes change; the text and the thread number must stay as
  // they were.
  set_packet(test, 257);
  EXPECT_EQ("54 65 73 74 20 4D 65 73 73 61 67 65 00 00 00 00 03 00 00 00 01 01 00 00", hex(test));
}

TEST(DatagramTest, IntegersAreLittleEndianTwosComplement) {
  Datagram datagram{};
  // -2 is 0xFFFFFFFE: the low byte FE comes first and the sign shows in the last byte, FF.
  store_le32(datagram, FIRST_FIELD_OFFSET, -2);
  store_le32(datagram, SECOND_FIELD_OFFSET, 0x01020304);
  EXPECT_EQ(0xFE, datagram[16]);
  EXPECT_EQ(0xFF, datagram[19]);
  EXPECT_EQ(0x04, datagram[20]);
  EXPECT_EQ(0x01, datagram[23]);
  EXPECT_EQ(-2, load_le32(datagram, FIRST_FIELD_OFFSET));
  EXPECT_EQ(0x01020304, load_le32(datagram, SECOND_FIELD_OFFSET));
}

struct AnnouncementCase {
  const char* what;
  long length;
  Datagram datagram;
  bool accepted;
};

// Overwrites one byte of a datagram that would otherwise be accepted, so only that byte can decide
// the outcome.
Datagram announcement_text_with(std::size_t at, std::uint8_t byte) {
  Datagram datagram = fill_announcement({10, 1000});
  datagram[at] = byte;
  return datagram;
}

TEST(DatagramTest, AnnouncementCheck) {
  const Datagram good = fill_announcement({10, 1000});
  Datagram short_text = good;
  // Index 14 holds the final "e", the last byte that the check compares.
  short_text[14] = 0;  // "Initial Messag" and zeros
  Datagram network_order = good;
  // Bytes 17 and 18 are zero already, so these two writes turn 0A 00 00 00 into 00 00 00 0A.
  network_order[16] = 0;
  network_order[19] = 10;  // 10 threads written big-endian read as 167772160
  // fill_announcement stores counts without checking them, which lets it build the refused ones
  // too. The test datagram carries 10 and 1000, both valid counts, so its text alone must get it
  // refused.
  const std::vector<AnnouncementCase> cases = {
      {"valid", 24, good, true},
      {"23 bytes", 23, good, false},
      {"failed read", -1, good, false},
      {"sixteenth byte not zero", 24, announcement_text_with(15, 'X'), true},
      {"14 characters of the text", 24, short_text, false},
      {"letter case differs", 24, announcement_text_with(0, 'i'), false},
      {"zero inside the text", 24, announcement_text_with(7, 0), false},
      {"a test datagram", 24, with_fields(fill_test_message(0), 10, 1000), false},
      {"counts in network byte order", 24, network_order, false},
      {"threads 0", 24, fill_announcement({0, 1000}), false},
      {"threads 1", 24, fill_announcement({1, 1000}), true},
      {"threads 100", 24, fill_announcement({100, 1000}), true},
      {"threads 101", 24, fill_announcement({101, 1000}), false},
      {"threads -1", 24, fill_announcement({-1, 1000}), false},
      {"packets 0", 24, fill_announcement({10, 0}), false},
      {"packets 1", 24, fill_announcement({10, 1}), true},
      {"packets 10000", 24, fill_announcement({10, 10000}), true},
      {"packets 10001", 24, fill_announcement({10, 10001}), false},
      {"packets most negative", 24, fill_announcement({10, INT32_MIN}), false},
  };
  for (const AnnouncementCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<InitialMessage> message = check_announcement(c.length, c.datagram);
    // Ends the whole test at the first wrong verdict, so later cases are not run.
    ASSERT_EQ(c.accepted, message.has_value());
    if (message) {
      // The expected numbers are read back from the case's own bytes, so the table need not list
      // them again.
      EXPECT_EQ(load_le32(c.datagram, FIRST_FIELD_OFFSET), message->threads);
      EXPECT_EQ(load_le32(c.datagram, SECOND_FIELD_OFFSET), message->packets);
    }
  }
}

struct TestMessageCase {
  const char* what;
  long length;
  Datagram datagram;
  bool accepted;
};

TEST(DatagramTest, TestMessageCheckAgainstTenThreadsOfThousand) {
  // Numbering starts at 0, so the last acceptable pair is thread 9 and packet 999.
  const InitialMessage announced{10, 1000};
  const Datagram base = fill_test_message(0);
  Datagram fill_bytes = with_fields(base, 9, 999);
  // These four bytes lie between the 12-character text and the first integer at offset 16.
  for (std::size_t i = 12; i < 16; ++i) fill_bytes[i] = 0xA5;
  Datagram lower_case = with_fields(base, 1, 1);
  // Index 5 is the "M" of "Message".
  lower_case[5] = 'm';
  Datagram zero_in_text = with_fields(base, 1, 1);
  // Index 11 is the last character of the text, so a comparison one byte too short would miss this
  // change.
  zero_in_text[11] = 0;
  // The announcement case holds 1 and 1, which are in range as thread and packet, so only its text
  // can refuse it.
  const std::vector<TestMessageCase> cases = {
      {"first", 24, with_fields(base, 0, 0), true},
      {"last", 24, with_fields(base, 9, 999), true},
      {"23 bytes", 23, with_fields(base, 1, 1), false},
      {"failed read", -1, with_fields(base, 1, 1), false},
      {"bytes 12 to 15 hold anything", 24, fill_bytes, true},
      {"letter case differs", 24, lower_case, false},
      {"zero inside the text", 24, zero_in_text, false},
      {"an announcement", 24, fill_announcement({1, 1}), false},
      {"thread equal to threads", 24, with_fields(base, 10, 0), false},
      {"thread 11", 24, with_fields(base, 11, 0), false},
      {"thread -1", 24, with_fields(base, -1, 0), false},
      {"packet equal to packets", 24, with_fields(base, 0, 1000), false},
      {"packet 1001", 24, with_fields(base, 0, 1001), false},
      {"packet -1", 24, with_fields(base, 0, -1), false},
      {"packet most negative", 24, with_fields(base, 0, INT32_MIN), false},
  };
  for (const TestMessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    // This overload passes the array's bytes on to the inline check that fills a TestMessage, so
    // both are exercised.
    const std::optional<TestMessage> message = check_test_message(c.length, c.datagram, announced);
    ASSERT_EQ(c.accepted, message.has_value());
    if (message) {
      EXPECT_EQ(load_le32(c.datagram, FIRST_FIELD_OFFSET), message->thread);
      EXPECT_EQ(load_le32(c.datagram, SECOND_FIELD_OFFSET), message->packet);
    }
  }
}

TEST(DatagramTest, TestMessageBoundsFollowTheAnnouncement) {
  // With one thread of one packet, 0 and 0 is the only pair accepted; the two refusals below each
  // raise one number to 1.
  const Datagram last_of_one = with_fields(fill_test_message(0), 0, 0);
  EXPECT_TRUE(check_test_message(24, last_of_one, {1, 1}));
  EXPECT_FALSE(check_test_message(24, with_fields(fill_test_message(0), 1, 0), {1, 1}));
  EXPECT_FALSE(check_test_message(24, with_fields(fill_test_message(0), 0, 1), {1, 1}));
  // The largest announcement allowed, 100 threads of 10000 packets, still takes its last pair.
  EXPECT_TRUE(check_test_message(24, with_fields(fill_test_message(0), 99, 9999), {100, 10000}));
}

}  // namespace
}  // namespace lumo
