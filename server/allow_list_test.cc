/*
 * Checks how prefix texts are parsed and which hosts the resulting lists allow, along with the two
 * address comparisons same_host() and is_loopback(). Table-driven cases take a text through
 * parse_prefix(), and the prefixes that parse go on into an AllowList that is asked about
 * addresses on both sides of their edges. A larger list is held against in_prefix() applied to its
 * prefixes one by one, so the range lookup and the plain rule have to agree.
 */
#include "server/allow_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support.h"

namespace lumo {
namespace {

TEST(AllowListTest, PrefixesAndTheAddressesTheyHold) {
  struct Case {
    const char* prefix;
    bool valid;
    std::vector<const char*> inside;
    std::vector<const char*> outside;
  };
  const Case cases[] = {
      {"10.0.0.0/8", true, {"10.1.2.3", "::ffff:10.9.9.9"}, {"11.0.0.1", "::1"}},
      {"127.0.0.2", true, {"127.0.0.2"}, {"127.0.0.1", "127.0.0.3"}},
      {"192.168.1.0/25", true, {"192.168.1.127"}, {"192.168.1.128"}},
      {"0.0.0.0/0", true, {"1.2.3.4", "255.255.255.255"}, {"::1", "2001:db8::1"}},
      {"::1/128", true, {"::1"}, {"::2", "127.0.0.1"}},
      {"::1", true, {"::1"}, {"::"}},
      {"2001:db8::/32", true, {"2001:db8:ffff::1"}, {"2001:db9::1"}},
      // An IPv6 prefix names IPv6 hosts only, however short.
      {"::/0",
       true,
       {"::", "::1", "::fffe:ffff:ffff", "::1:0:0:0", "2001:db8::1"},
       {"127.0.0.1", "::ffff:10.0.0.1", "0.0.0.0", "255.255.255.255"}},
      {"::/80", true, {"::1", "::fffe:0:1"}, {"127.0.0.1", "10.0.0.1", "2001:db8::1"}},
      {"::/96", true, {"::1", "::0.0.0.1"}, {"127.0.0.1"}},
      {"::ffff:10.0.0.0/104", true, {"10.1.2.3", "::ffff:10.9.9.9"}, {"11.0.0.1", "::1"}},
      {"::ffff:192.168.0.0/16", false, {}, {}},
      {"::ffff:192.168.0.0/95", false, {}, {}},
      {"10.0.0.1/8", false, {}, {}},
      {"2001:db8::1/32", false, {}, {}},
      {"10.0.0.0/08", false, {}, {}},
      {"10.0.0.0/008", false, {}, {}},
      {"10.0.0.0/0", false, {}, {}},
      {"0.0.0.0/00", false, {}, {}},
      {"10.0.0.0/33", false, {}, {}},
      {"::/129", false, {}, {}},
      {"10.0.0.0/", false, {}, {}},
      {"10.0.0.0/-1", false, {}, {}},
      {"10.0.0", false, {}, {}},
      {"host.example", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::optional<Prefix> prefix = parse_prefix(c.prefix);
    // A mismatch ends the whole test here, so the dereference below is reached only with a prefix;
    // refusals that were expected skip the address checks.
    ASSERT_EQ(c.valid, prefix.has_value());
    if (!prefix) continue;
    const AllowList list({*prefix});
    for (const char* address : c.inside)
      EXPECT_TRUE(list.allows(testing::address_of(address, 9))) << address;
    for (const char* address : c.outside)
      EXPECT_FALSE(list.allows(testing::address_of(address, 9))) << address;
  }
  EXPECT_TRUE(AllowList().allows(testing::address_of("192.0.2.1", 9)))
      << "an empty list allows every host";
}

TEST(AllowListTest, RefusalsSayWhy) {
  struct Case {
    const char* prefix;
    const char* why;
  };
  const Case cases[] = {
      {"10.0.0.1/8", "it has host bits set beyond its length"},
      {"10.0.0.0/08", "its length 08 has a leading zero: give /8"},
      {"::ffff:192.168.0.0/16",
       "a v4-mapped prefix shorter than /96 takes in every IPv4 host; give an IPv4 prefix "
       "(a.b.c.d/n for ::ffff:a.b.c.d/(96+n))"},
      {"010.0.0.0/8",
       "its address 010.0.0.0 has a number with a leading zero, which some systems read as "
       "octal: give each number without one"},
      {"10.0.0.01",
       "its address 10.0.0.01 has a number with a leading zero, which some systems "
       "read as octal: give each number without one"},
      {"host.example", ""},
      {"10.0.0.0.0/8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    // Fresh for each case, so a reason left by an earlier one cannot pass for this one's.
    std::string why;
    EXPECT_FALSE(parse_prefix(c.prefix, &why).has_value());
    EXPECT_EQ(c.why, why);
  }
}

// Many prefixes, nested and apart, against the one-by-one rule.
TEST(AllowListTest, ManyPrefixesAnswerAsEachAlone) {
  std::vector<Prefix> prefixes;
  for (const char* text :
       {"10.0.0.0/8", "10.1.0.0/16", "10.200.3.0/24", "192.168.0.0/16", "192.168.7.7",
        "2001:db8::/32", "2001:db8:1::/48", "fe80::/10", "::/64"}) {
    prefixes.push_back(*parse_prefix(text));
  }
  for (int i = 0; i < 2000; ++i) {
    prefixes.push_back(*parse_prefix("172.16." + std::to_string(i / 8) + "." +
                                     std::to_string(i % 8 * 32) + "/28"));
  }
  const AllowList list(prefixes);
  for (const char* address :
       {"10.0.0.0",       "10.255.255.255", "9.255.255.255",   "11.0.0.0",    "10.200.3.9",
        "192.168.7.7",    "192.169.0.0",    "172.16.0.15",     "172.16.0.16", "172.16.249.224",
        "172.16.249.240", "172.17.0.0",     "2001:db8::1",     "2001:db9::",  "fe80::1",
        "febf:ffff::1",   "fec0::",         "::ffff:10.3.3.3", "::1",         "0.0.0.0",
        "255.255.255.255"}) {
    SCOPED_TRACE(address);
    const std::array<std::uint8_t, 16> bytes = *address_bytes(testing::address_of(address, 9));
    const bool alone = std::any_of(prefixes.begin(), prefixes.end(),
                                   [&](const Prefix& prefix) { return in_prefix(bytes, prefix); });
    EXPECT_EQ(alone, list.allows(testing::address_of(address, 9)));
  }
}

TEST(AllowListTest, TheSameHostWhateverItsPortOrForm) {
  EXPECT_TRUE(same_host(testing::address_of("127.0.0.1"), testing::address_of("::ffff:127.0.0.1")));
  EXPECT_TRUE(same_host(testing::address_of("::1"), testing::address_of("::1").with_port(5)));
  EXPECT_FALSE(same_host(testing::address_of("127.0.0.1"), testing::address_of("127.0.0.2")));
  EXPECT_FALSE(same_host(SocketAddress(), testing::address_of("127.0.0.1")));
}

TEST(AllowListTest, LoopbackInEveryForm) {
  for (const char* address : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.2"}) {
    EXPECT_TRUE(is_loopback(testing::address_of(address, 9))) << address;
  }
  for (const char* address : {"10.0.0.1", "128.0.0.1", "::2", "::ffff:10.0.0.1", "fe80::1"}) {
    EXPECT_FALSE(is_loopback(testing::address_of(address, 9))) << address;
  }
  EXPECT_FALSE(is_loopback(SocketAddress()));
}

}  // namespace
}  // namespace lumo
