/*
 * Checks the readers against replies built in memory with libmnl, so most of these tests need no
 * particular device or traffic. A Reply is filled in a fixed order: add a message, put its
 * attributes through the returned pointer, close it, and for a whole dump end with done. The bytes
 * then go to the reader under test, and the result is compared with the numbers put in. The last
 * test instead asks the running kernel, and needs a loopback device that IPv4 and IPv6 routes lead
 * to.
 */
#include "common/netlink_replies.h"

#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/gen_stats.h>
#include <linux/if_link.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumo {
namespace {

// Replies as the kernel writes them, message after message in one buffer.
class Reply {
 public:
  // Makes room for 4096 bytes at once, because libmnl writes attributes behind the header without
  // growing the vector; header and attributes together must fit in that. The pointer holds until
  // the next add, which may move the bytes. A message must be closed before the next is added, or
  // the unused room would stay between them.
  template <typename Header>
  nlmsghdr* add(std::uint16_t type, const Header& header) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4096);
    nlmsghdr* message = mnl_nlmsg_put_header(bytes_.data() + at);
    message->nlmsg_type = type;
    std::memcpy(mnl_nlmsg_put_extra_header(message, sizeof header), &header, sizeof header);
    last_ = at;
    return message;
  }
  // Worked out anew from the offset, as a stored pointer would dangle once the vector has grown.
  nlmsghdr* last() { return reinterpret_cast<nlmsghdr*>(bytes_.data() + last_); }
  // Ends the message being written: its length is final.
  void close() { bytes_.resize(last_ + NLMSG_ALIGN(last()->nlmsg_len)); }
  // The closing message carries an int of 0, which makes it 16 + 4 = 20 bytes long.
  void done() {
    add(NLMSG_DONE, 0);
    close();
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  // The closed messages, back to back and each padded to netlink's alignment; while one is being
  // written, its spare room lies at the end.
  std::vector<std::uint8_t> bytes_;
  std::size_t last_ = 0;
};

TEST(NetlinkRepliesTest, TheRoutesDevice) {
  struct Case {
    const char* what;
    bool error;
    bool with_device;
    std::optional<int> device;
  };
  const Case cases[] = {
      {"a route out of device 7", false, true, 7},
      {"a route without a device", false, false, std::nullopt},
      {"an error instead of a route", true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply;
    if (c.error) {
      reply.add(NLMSG_ERROR, nlmsgerr{-ENETUNREACH, {}});
    } else {
      nlmsghdr* message = reply.add(RTM_NEWROUTE, rtmsg{AF_INET, 32, 0, 0, 254, 0, 0, 1, 0});
      mnl_attr_put_u32(message, RTA_TABLE, 254);
      // The table attribute is there in both route cases, so a reader that took just any attribute
      // for the device would answer 254.
      if (c.with_device) mnl_attr_put_u32(message, RTA_OIF, 7);
    }
    reply.close();
    EXPECT_EQ(c.device, route_reply_device(reply.bytes()));
  }
}

TEST(NetlinkRepliesTest, TheDevicesCounters) {
  // The four counters differ from one another, so that a mix-up of two fields shows.
  rtnl_link_stats64 stats{};
  stats.tx_dropped = 11;
  stats.rx_dropped = 47200;
  stats.rx_missed_errors = 3;
  stats.rx_fifo_errors = 4;
  struct Case {
    const char* what;
    int index;
    // How much of the record the message carries. Half of it must make the reader refuse the
    // device instead of reading past the attribute.
    std::size_t stats_bytes;
    bool found;
  };
  const Case cases[] = {
      {"the device asked for", 5, sizeof stats, true},
      {"another device", 6, sizeof stats, false},
      {"counters cut short", 5, sizeof stats / 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply;
    ifinfomsg link{};
    // The reply holds device 5 in each case; the second case asks for 6 and must not get the
    // counters of 5.
    link.ifi_index = 5;
    nlmsghdr* message = reply.add(RTM_NEWLINK, link);
    mnl_attr_put_strz(message, IFLA_IFNAME, "xb");
    // The kind sits one level down, inside the link info, so this also covers the nested parse.
    nlattr* info = mnl_attr_nest_start(message, IFLA_LINKINFO);
    mnl_attr_put_strz(message, IFLA_INFO_KIND, "veth");
    mnl_attr_nest_end(message, info);
    mnl_attr_put(message, IFLA_STATS64, c.stats_bytes, &stats);
    reply.close();
    LinkCounters counters;
    // An assertion, since after a wrong answer the values below would mean nothing.
    ASSERT_EQ(c.found, read_link_reply(reply.bytes(), c.index, counters));
    if (!c.found) continue;
    EXPECT_EQ("xb", counters.device);
    EXPECT_EQ("veth", counters.kind);
    EXPECT_EQ(5, counters.index);
    EXPECT_EQ(11u, counters.tx_dropped);
    EXPECT_EQ(47200u, counters.rx_dropped);
    EXPECT_EQ(3u, counters.rx_missed_errors);
    EXPECT_EQ(4u, counters.rx_fifo_errors);
  }
}

TEST(NetlinkRepliesTest, EveryDeviceOfADump) {
  rtnl_link_stats64 stats{};
  Reply reply;
  for (const int index : {1, 5, 9}) {
    ifinfomsg link{};
    link.ifi_index = index;
    nlmsghdr* message = reply.add(RTM_NEWLINK, link);
    // No name is put in: the indices come from the family header alone.
    mnl_attr_put(message, IFLA_STATS64, sizeof stats, &stats);
    reply.close();
  }
  // Not a device.
  reply.add(RTM_NEWROUTE, rtmsg{AF_INET, 32, 0, 0, 254, 0, 0, 1, 0});
  reply.close();
  EXPECT_EQ((std::vector<int>{1, 5, 9}), link_reply_indices(reply.bytes()));
  // An empty span has no bytes to point at; the walk tests the length first and never reads a
  // header.
  EXPECT_EQ(std::vector<int>{}, link_reply_indices({}));
}

// One qdisc of a dump: its device, parent and counters, in the newer nested
// form (with the whole sent count beside the basic one where it exceeds 32
// bits, as the kernel adds it) or, with `old`, the older flat one.
void add_qdisc(Reply& reply, int index, std::uint32_t parent, std::uint32_t drops,
               std::uint32_t qlen, std::uint64_t sent, bool old = false) {
  tcmsg header{};
  header.tcm_family = AF_UNSPEC;
  header.tcm_ifindex = index;
  header.tcm_parent = parent;
  nlmsghdr* message = reply.add(RTM_NEWQDISC, header);
  mnl_attr_put_strz(message, TCA_KIND, "tbf");
  if (old) {
    tc_stats stats{};
    stats.drops = drops;
    stats.qlen = qlen;
    // The flat form has just 32 bits for the count, so tests of it keep `sent` below 2^32.
    stats.packets = static_cast<std::uint32_t>(sent);
    mnl_attr_put(message, TCA_STATS, sizeof stats, &stats);
  } else {
    nlattr* nest = mnl_attr_nest_start(message, TCA_STATS2);
    gnet_stats_basic basic{};
    basic.bytes = sent * 100;
    basic.packets = static_cast<std::uint32_t>(sent);
    mnl_attr_put(message, TCA_STATS_BASIC, sizeof basic, &basic);
    // The two differ exactly where the cast above lost high bits: 4000000000 fits and goes out
    // alone, while 5000000000 turns into 705032704 and needs the whole count beside it.
    if (sent != basic.packets) mnl_attr_put(message, TCA_STATS_PKT64, sizeof sent, &sent);
    // The queue length comes first and the drops third; the second field, the backlog in bytes, is
    // not what the reader takes as backlog.
    gnet_stats_queue queue{qlen, 0, drops, 0, 0};
    mnl_attr_put(message, TCA_STATS_QUEUE, sizeof queue, &queue);
    mnl_attr_nest_end(message, nest);
  }
  reply.close();
}

TEST(NetlinkRepliesTest, TheQdiscsCountsAreTheRootsAndTheIngresss) {
  Reply reply;
  // The count is above 2^32, so this qdisc is written with the whole count and the reader must
  // prefer it.
  add_qdisc(reply, 5, TC_H_ROOT, 9539, 12, 5000000000);
  add_qdisc(reply, 5, TC_H_MAKE(1 << 16, 1), 9539, 12, 7);  // the leaf, counted in the root
  // The ingress qdisc's 3 drops must land in their own field and not raise the root's 9539.
  add_qdisc(reply, 5, TC_H_INGRESS, 3, 0, 0);
  add_qdisc(reply, 6, TC_H_ROOT, 1000, 1000, 1000);  // another device
  reply.done();
  LinkCounters counters;
  // Were the leaf counted as well, the drops would come to 19078 and the sent count to 5000000007.
  ASSERT_TRUE(add_qdisc_dump(reply.bytes(), 5, counters));
  EXPECT_EQ(9539u, counters.egress_qdisc_drops);
  EXPECT_EQ(12u, counters.egress_backlog);
  EXPECT_EQ(5000000000u, counters.egress_qdisc_sent);
  EXPECT_EQ(3u, counters.ingress_qdisc_drops);

  Reply newer;
  // Above the signed 32-bit range but within the unsigned one: the basic count alone must give it
  // back unchanged.
  add_qdisc(newer, 5, TC_H_ROOT, 0, 0, 4000000000);
  newer.done();
  LinkCounters basic_counters;
  ASSERT_TRUE(add_qdisc_dump(newer.bytes(), 5, basic_counters));
  EXPECT_EQ(4000000000u, basic_counters.egress_qdisc_sent);

  Reply older;
  // The flat form must fill the same three fields as the nested one.
  add_qdisc(older, 5, TC_H_ROOT, 40, 2, 30, true);
  older.done();
  LinkCounters old_counters;
  ASSERT_TRUE(add_qdisc_dump(older.bytes(), 5, old_counters));
  EXPECT_EQ(40u, old_counters.egress_qdisc_drops);
  EXPECT_EQ(2u, old_counters.egress_backlog);
  EXPECT_EQ(30u, old_counters.egress_qdisc_sent);

  // A dump cut inside a message is not read as a whole one.
  const std::span<const std::uint8_t> cut = reply.bytes().first(reply.bytes().size() - 6);
  // Six bytes less leave 14 of the closing message's 20, too few for a 16-byte header, so the walk
  // stops with 14 left. The qdiscs ahead of the cut are added here all the same, which is why the
  // values go unchecked.
  LinkCounters unused;
  EXPECT_FALSE(add_qdisc_dump(cut, 5, unused));
}

TEST(NetlinkRepliesTest, TheBacklogDropsOfEveryCpu) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<std::vector<BacklogDrops>> drops;
  };
  const Case cases[] = {
      {"CPUs 0 and 3 online, as kernel 5.10 and later write it, with their numbers",
       "0001e240 0000000a 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
       "00000000 00000000 00000000 00000000 00000000 00000000\n"
       "00000010 0000b860 00000003 00000000 00000000 00000000 00000000 00000000 00000000 "
       "00000000 00000000 00000001 00000003 00000000 00000000\n",
       std::vector<BacklogDrops>{{0, 10}, {3, 0xb860}}},
      {"older kernels: no numbers, a line per CPU",
       "00003a2f 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
       "00000000\n"
       "00003a2f 00000005 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
       "00000000\n",
       std::vector<BacklogDrops>{{0, 0}, {1, 5}}},
      {"an empty text", "", std::nullopt},
      {"not the table", "processed dropped\n", std::nullopt},
      {"one column", "00000001\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.drops, softnet_backlog_drops(c.text));
  }
}

}  // namespace
}  // namespace lumo

namespace lumo {
namespace {

// The system's side: this host's own loopback device, by its route.
TEST(LinkCountersTest, LoopbackIsFoundByItsRouteAndRead) {
  // The port plays no part in the route; the address alone is looked up.
  for (const SocketAddress& to : {SocketAddress(ipv4_socket_address(htonl(INADDR_LOOPBACK), 9)),
                                  SocketAddress(ipv6_socket_address(in6addr_loopback, 9))}) {
    SCOPED_TRACE(to.text());
    // The empty second address leaves the choice of the source to the system.
    const std::optional<int> device = route_device(to, SocketAddress{});
    ASSERT_TRUE(device.has_value());
    const std::optional<LinkCounters> counters = read_link_counters(*device);
    ASSERT_TRUE(counters.has_value());
    EXPECT_EQ("lo", counters->device);
    EXPECT_EQ(*device, counters->index);
  }
  // An index far above those in use stands for a device that does not exist, and must give
  // nothing, not zeroed counters.
  EXPECT_FALSE(read_link_counters(1 << 30).has_value());
  EXPECT_TRUE(read_backlog_drops().has_value());
  // Every device at once holds loopback, as read on its own.
  const std::vector<LinkCounters> every = read_every_link_counters();
  const auto lo = std::find_if(every.begin(), every.end(),
                               [](const LinkCounters& c) { return c.device == "lo"; });
  // Asserted because `lo` is dereferenced next, which the end iterator does not allow.
  ASSERT_NE(every.end(), lo);
  // Just the index is compared: the counters may move between two readings of a live device.
  EXPECT_EQ(read_link_counters(lo->index)->index, lo->index);
}

}  // namespace
}  // namespace lumo
