/*
 * Checks the fragment arithmetic at its edges, for IPv4 and IPv6, along with the note's exact
 * wording and the byte totals at the IP layer.
 */
#include "client/fragments.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo {
namespace {

TEST(FragmentsTest, FragmentsOfADatagramOnARoute) {
  struct Case {
    int size;
    int mtu;
    bool ipv6;
    int fragments;
  };
  // The pairs sit on either side of a boundary: 1472 + 8 + 20 fills 1500 exactly, and one byte
  // more needs a second fragment. Likewise 2952 + 8 is exactly two payloads of 1480, so 2953 takes
  // three. At MTU 9000 the room of 8980 is cut to 8976, a multiple of 8, and 65515 bytes then need
  // 8.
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
  EXPECT_EQ(std::nullopt, fragments_note(1472, 1500, false));
  EXPECT_EQ(
      "each datagram of 2000 bytes leaves as 2 IP fragments (the route's MTU is 1500 bytes): the "
      "loss of any fragment loses its datagram",
      fragments_note(2000, 1500, false));
}

// The bytes a datagram carries at the IP layer: each fragment with its own
// header, as a shaper counts them.
TEST(FragmentsTest, EachFragmentCarriesItsOwnHeaders) {
  struct Case {
    int size;
    int mtu;
    bool ipv6;
    long ip;
    int packets;
  };
  // An MTU of 0 means one packet whatever the size, so 24 bytes over IPv6 give 24 + 8 + 40 = 72.
  const Case cases[] = {
      {24, 1500, false, 52, 1},
      {24, 0, true, 72, 1},
      {1472, 1500, false, 1500, 1},
      {4000, 1500, false, 4008 + 3 * 20, 3},
      // 1480 bytes of UDP in two fragments, each with 40 + 8 bytes of headers.
      {1472, 1500, true, 1480 + 2 * 48, 2},
      {65507, 0, false, 65535, 1},
      {65507, 1500, false, 65515 + 45 * 20, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, MTU " + std::to_string(c.mtu) +
                 (c.ipv6 ? ", IPv6" : ", IPv4"));
    const RouteBytes bytes = ip_bytes_on_route(c.size, c.mtu, c.ipv6);
    EXPECT_EQ(c.ip, bytes.ip);
    EXPECT_EQ(c.packets, bytes.packets);
  }
}

}  // namespace
}  // namespace lumo
