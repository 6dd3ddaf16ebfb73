/*
 * Checks the sorting of destinations with a table of textual addresses, and the lookup of subnet
 * broadcasts against the interfaces of the host that runs the test. The table depends on no
 * interface, as each row brings its own flag, while the second test needs a configured loopback
 * interface.
 */
#include "server/destination_kind.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "server/local_broadcasts.h"
#include "tests/support.h"

namespace lumo {
namespace {

TEST(DestinationKindTest, OnlyAHostsOwnAddressIsUnicast) {
  struct Case {
    const char* to;
    bool not_own;
    DestinationKind kind;
  };
  const Case cases[] = {
      {"10.0.0.2", false, DestinationKind::unicast},
      {"127.0.0.1", false, DestinationKind::unicast},
      {"::1", false, DestinationKind::unicast},
      {"2001:db8::2", false, DestinationKind::unicast},
      {"::ffff:10.0.0.2", false, DestinationKind::unicast},
      // A subnet's broadcast, as the system tells it.
      {"10.0.0.255", true, DestinationKind::broadcast},
      {"::ffff:10.0.0.255", true, DestinationKind::broadcast},
      // By their form.
      {"255.255.255.255", false, DestinationKind::broadcast},
      {"::ffff:255.255.255.255", false, DestinationKind::broadcast},
      {"0.0.0.0", false, DestinationKind::broadcast},
      {"224.0.0.1", false, DestinationKind::multicast},
      {"239.255.255.250", false, DestinationKind::multicast},
      {"::ffff:224.0.0.251", false, DestinationKind::multicast},
      {"ff02::1", false, DestinationKind::multicast},
      {"ff05::1:3", false, DestinationKind::multicast},
      {"223.255.255.255", false, DestinationKind::unicast},
      {"240.0.0.1", false, DestinationKind::unicast},
  };
  for (const Case& c : cases) {
    // Names the address in a failure, since the rows share one expectation.
    SCOPED_TRACE(c.to);
    EXPECT_EQ(c.kind, destination_kind(testing::address_of(c.to), c.not_own));
  }
  EXPECT_EQ(DestinationKind::unicast, destination_kind({}))
      << "where the system tells no destination";
}

// The host's own subnets, as the system tells them: loopback's is 127/8.
TEST(DestinationKindTest, TheBroadcastsOfTheHostsSubnets) {
  EXPECT_TRUE(is_local_broadcast(testing::address_of("127.255.255.255")));
  // The mapped form must be reduced to IPv4 first, because the list holds IPv4 addresses alone.
  EXPECT_TRUE(is_local_broadcast(testing::address_of("::ffff:127.255.255.255")));
  EXPECT_FALSE(is_local_broadcast(testing::address_of("127.0.0.1")));
  EXPECT_FALSE(is_local_broadcast(testing::address_of("::1")));
}

}  // namespace
}  // namespace lumo
