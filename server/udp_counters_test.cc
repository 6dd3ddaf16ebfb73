#include "server/udp_counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

// The Ip and Udp lines of /proc/net/snmp as kernels write them, with and
// without MemErrors, beside /proc/net/snmp6 or without it.
TEST(UdpCountersTest, MemoryDropsFromTheKernelsCounters) {
  const std::string ip =
      "Ip: Forwarding DefaultTTL InReceives\n"
      "Ip: 1 64 1000\n";
  // MemErrors is 5, and the other way agrees: 5016747 - 5016740 - 2 = 5. The 9 in the UdpLite line
  // would show in the sum if that line were taken for Udp.
  const std::string with_memory =
      ip +
      "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors InCsumErrors "
      "IgnoredMulti MemErrors\n"
      "Udp: 57386179 325998 5016747 60897106 5016740 0 2 0 5\n"
      "UdpLite: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors InCsumErrors "
      "IgnoredMulti MemErrors\n"
      "UdpLite: 0 0 9 0 0 0 0 0 9\n";
  const std::string without_memory =
      ip +
      "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors InCsumErrors "
      "IgnoredMulti\n"
      "Udp: 100 3 50 100 30 0 4 0\n";
  // Names are padded with spaces and a tab, so both must separate words. UdpLite6MemErrors lacks
  // the prefix "Udp6" and must not count.
  const std::string snmp6 =
      "Ip6InReceives                   \t82325\n"
      "Udp6InDatagrams                 \t82325\n"
      "Udp6InErrors                    \t7\n"
      "Udp6RcvbufErrors                \t1\n"
      "Udp6InCsumErrors                \t0\n"
      "Udp6MemErrors                   \t6\n"
      "UdpLite6MemErrors               \t9\n";
  const std::string snmp6_without_memory =
      "Udp6InErrors                    \t7\n"
      "Udp6RcvbufErrors                \t1\n"
      "Udp6InCsumErrors                \t2\n";
  struct Case {
    const char* what;
    std::string snmp;
    std::string snmp6;
    std::optional<std::uint64_t> drops;
  };
  // The first case is 5 + 6 = 11. The third has no MemErrors in either text: 50 - 30 - 4 = 16 and
  // 7 - 1 - 2 = 4. A missing IPv6 text adds nothing, while a missing or broken IPv4 one leaves no
  // value, even beside a good IPv6 text.
  const std::vector<Case> cases = {
      {"counted as such", with_memory, snmp6, 11},
      {"counted, without IPv6", with_memory, "", 5},
      {"what the other errors leave", without_memory, snmp6_without_memory, 16 + 4},
      {"no Udp lines", ip, snmp6, std::nullopt},
      {"a line of names only", ip + "Udp: InDatagrams InErrors\n", "", std::nullopt},
      {"a value that is not a number", ip + "Udp: InErrors RcvbufErrors\nUdp: x 1\n", "",
       std::nullopt},
      {"nothing to read", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.drops, udp_memory_drops(c.snmp, c.snmp6)) << c.what;
  }
}

TEST(UdpCountersTest, ThisHostTellsIt) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows keeps no such count";
#endif
  EXPECT_TRUE(read_udp_memory_drops().has_value());
  EXPECT_GT(read_udp_memory_pressure().value_or(0), 0);
}

TEST(UdpCountersTest, ThePressureLevelOfTheHostsMemory) {
  EXPECT_EQ(std::int64_t{767'475} * 4096, udp_memory_pressure("575604\t767475\t1151208\n", 4096));
  EXPECT_EQ(std::nullopt, udp_memory_pressure("575604", 4096));
  EXPECT_EQ(std::nullopt, udp_memory_pressure("", 4096));
  EXPECT_EQ(std::nullopt, udp_memory_pressure("1 0 2", 4096));
}

}  // namespace
}  // namespace lumo
