/*
 * Holds keyed_hash() to known HMAC-SHA-256 values and tag_matches() to refusing near misses. The
 * first test compares tags as hex text and feeds each one back to the match; the second changes
 * the tag, then the key, by one bit.
 */
#include "common/keyed_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace lumo {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string hex(const Tag& tag) {
  std::string text;
  // Two digits and the terminating zero that snprintf writes.
  char two[3];
  for (const std::uint8_t byte : tag) {
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

// RFC 4231's cases: a short key, one shorter than the hash, and one longer
// than SHA-256's block, which is hashed first. The Windows build passes
// them too, so both systems compute the same tags.
TEST(KeyedHashTest, IsHmacSha256) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::string message;
    std::string tag;
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes_of("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<std::uint8_t>(131, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& each : cases) {
    const std::vector<std::uint8_t> message = bytes_of(each.message);
    const Tag tag = keyed_hash(each.key, message);
    EXPECT_EQ(each.tag, hex(tag)) << each.message;
    // The match computes the hash again by itself, so it is tested apart from the text comparison.
    EXPECT_TRUE(tag_matches(each.key, message, tag.data())) << each.message;
  }
}

TEST(KeyedHashTest, AnyChangedBitFailsTheMatch) {
  const std::vector<std::uint8_t> key = bytes_of("a key of sixteen bytes or more");
  const std::vector<std::uint8_t> message = bytes_of("Result Message");
  const Tag tag = keyed_hash(key, message);
  for (std::size_t bit = 0; bit < 8 * TAG_SIZE; ++bit) {
    // A fresh copy each round keeps the difference to exactly one bit of the 256. Bit 10, for
    // example, is in byte 1 under the mask 4.
    Tag changed = tag;
    changed[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
    EXPECT_FALSE(tag_matches(key, message, changed.data())) << "bit " << bit;
  }
  std::vector<std::uint8_t> other_key = key;
  // The message and tag stay as they were, so only the key can cause the refusal.
  other_key.back() ^= 1;
  EXPECT_FALSE(tag_matches(other_key, message, tag.data()));
}

}  // namespace
}  // namespace lumo
