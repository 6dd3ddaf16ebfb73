/*
 * Checks the fragment count on both sides of the sizes where it changes, and the exact wording of
 * the note.
 */
#include "client/fragments.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(FragmentsTest, FragmentsOfADatagramOnARoute) {
  struct Case {
    int size;
    int mtu;
    bool ipv6;
    int fragments;
  };
  // At MTU 1500 an IPv4 fragment carries 1480 bytes: 2952 plus the 8-byte UDP header fills two
  // exactly, and 2953 needs a third.
  const Case cases[] = {
      {24, 1500, false, 1},    {1472, 1500, false, 1},   {1473, 1500, false, 2},
      {1452, 1500, true, 1},   {1453, 1500, true, 2},    {2952, 1500, false, 2},
      {2953, 1500, false, 3},  {65507, 1500, false, 45}, {65507, 65536, false, 1},
      {65507, 9000, false, 8}, {65507, 1280, true, 54},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fragments, ip_fragments(c.size, c.mtu, c.ipv6))
        << c.size << " bytes, MTU " << c.mtu << (c.ipv6 ? ", IPv6" : ", IPv4");
  }
}

TEST(FragmentsTest, ANoteOnlyWhenTheDatagramsDoNotFit) {
  // 1472 + 8 + 20 is exactly 1500, so the datagram still goes whole.
  EXPECT_EQ(std::nullopt, fragments_note(1472, 1500, false));
  EXPECT_EQ(
      "each datagram of 2000 bytes leaves as 2 IP fragments (the route's MTU is 1500 bytes): the "
      "loss of any fragment loses its datagram",
      fragments_note(2000, 1500, false));
}

}  // namespace
}  // namespace lumo
