#include "common/keyed_datagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lumo {
namespace {

const std::vector<std::uint8_t> KEY(32, 0x5a);
const ResultMessage SAMPLE{10, 1000, 9876, 3, 2, 1, 7, 123456, 0x0123456789abcdefULL, 4720};

TEST(KeyedDatagramTest, EachCarriesItsPlainFormThenItsHash) {
  const KeyedDatagram result = fill_keyed_result(SAMPLE, KEY);
  const ResultDatagram plain = fill_result(SAMPLE);
  EXPECT_EQ(0, std::memcmp(plain.data(), result.data(), plain.size()));
  const Tag tag = keyed_hash(KEY, plain);
  EXPECT_EQ(0, std::memcmp(tag.data(), result.data() + RESULT_SIZE, TAG_SIZE));
  EXPECT_TRUE(keyed_result(KEYED_SIZE, result.data(), KEY));

  const KeyedDatagram announcement = fill_keyed_announcement({10, 1000}, 0x77, KEY);
  const IdentifiedAnnouncement identified = fill_identified_announcement({10, 1000}, 0x77);
  EXPECT_EQ(0, std::memcmp(identified.data(), announcement.data(), identified.size()));
  EXPECT_TRUE(keyed_announcement(announcement.data(), KEYED_SIZE, KEY));
  EXPECT_EQ(0x77U, announcement_identity(announcement.data(), KEYED_SIZE));
  // An announcement sent back to its announcer is sealed, but no result.
  ResultDatagram reflected{};
  std::memcpy(reflected.data(), announcement.data(), reflected.size());
  EXPECT_EQ(std::nullopt, check_result(RESULT_SIZE, reflected));
}

// What an on-path forger can do without the key: change any byte, send it
// shorter or longer, or seal it with a key of its own.
TEST(KeyedDatagramTest, NoChangeOrOtherKeyPasses) {
  const KeyedDatagram result = fill_keyed_result(SAMPLE, KEY);
  const KeyedDatagram announcement = fill_keyed_announcement({10, 1000}, 0x77, KEY);
  for (std::size_t at = 0; at < KEYED_SIZE; ++at) {
    KeyedDatagram changed = result;
    changed[at] ^= 0x01;
    EXPECT_FALSE(keyed_result(KEYED_SIZE, changed.data(), KEY)) << at;
    changed = announcement;
    changed[at] ^= 0x80;
    EXPECT_FALSE(keyed_announcement(changed.data(), KEYED_SIZE, KEY)) << at;
  }
  EXPECT_FALSE(keyed_result(KEYED_SIZE - 1, result.data(), KEY));
  EXPECT_FALSE(keyed_result(KEYED_SIZE + 1, result.data(), KEY));
  EXPECT_FALSE(keyed_announcement(announcement.data(), KEYED_SIZE - 1, KEY));
  const std::vector<std::uint8_t> other(32, 0x5b);
  EXPECT_FALSE(keyed_result(KEYED_SIZE, fill_keyed_result(SAMPLE, other).data(), KEY));
  EXPECT_FALSE(
      keyed_announcement(fill_keyed_announcement({10, 1000}, 0x77, other).data(), KEYED_SIZE, KEY));
  // The plain forms, zero-padded to the keyed length, carry no hash.
  KeyedDatagram plain{};
  const ResultDatagram unkeyed = fill_result(SAMPLE);
  std::memcpy(plain.data(), unkeyed.data(), unkeyed.size());
  EXPECT_FALSE(keyed_result(KEYED_SIZE, plain.data(), KEY));
}

// A longer announcement (a later version's) is judged by the hash at its
// end, over everything before it.
TEST(KeyedDatagramTest, ALongerAnnouncementIsHashedWhole) {
  std::vector<std::uint8_t> longer(KEYED_SIZE + 40, 0);
  const IdentifiedAnnouncement identified = fill_identified_announcement({1, 1}, 9);
  std::memcpy(longer.data(), identified.data(), identified.size());
  const std::size_t body = longer.size() - TAG_SIZE;
  const Tag tag = keyed_hash(KEY, {longer.data(), body});
  std::memcpy(longer.data() + body, tag.data(), TAG_SIZE);
  EXPECT_TRUE(keyed_announcement(longer.data(), static_cast<long>(longer.size()), KEY));
  longer[body - 1] = 1;
  EXPECT_FALSE(keyed_announcement(longer.data(), static_cast<long>(longer.size()), KEY));
}

}  // namespace
}  // namespace lumo
