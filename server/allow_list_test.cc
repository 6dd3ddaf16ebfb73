#include "server/allow_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace lumo {
namespace {

SocketAddress address_of(const char* text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) return ipv4_socket_address(v4.s_addr, 9);
  in6_addr v6{};
  EXPECT_EQ(1, inet_pton(AF_INET6, text, &v6)) << text;
  return ipv6_socket_address(v6, 9);
}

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
      {"::/0", true, {"::1", "2001:db8::1", "127.0.0.1"}, {}},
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
    ASSERT_EQ(c.valid, prefix.has_value());
    if (!prefix) continue;
    AllowList list;
    list.add(*prefix);
    for (const char* address : c.inside) EXPECT_TRUE(list.allows(address_of(address))) << address;
    for (const char* address : c.outside) EXPECT_FALSE(list.allows(address_of(address))) << address;
  }
  EXPECT_TRUE(AllowList().allows(address_of("192.0.2.1"))) << "an empty list allows every host";
}

TEST(AllowListTest, TheSameHostWhateverItsPortOrForm) {
  EXPECT_TRUE(same_host(address_of("127.0.0.1"), address_of("::ffff:127.0.0.1")));
  EXPECT_TRUE(same_host(address_of("::1"), address_of("::1").with_port(5)));
  EXPECT_FALSE(same_host(address_of("127.0.0.1"), address_of("127.0.0.2")));
  EXPECT_FALSE(same_host(SocketAddress(), address_of("127.0.0.1")));
}

}  // namespace
}  // namespace lumo
