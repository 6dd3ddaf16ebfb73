/*
 * Takes drop counters and device indices out of bytes that the kernel has already sent, without a
 * system call of its own. The netlink readers share one path: each_message walks the buffer, a
 * test of the type picks the messages of interest, and where attributes are needed they are
 * gathered into a table by type, from which payload_of copies fixed records. The softnet reader
 * stands apart and parses a text table. Nothing is kept between calls; results go back by value or
 * into the caller's LinkCounters.
 */
#include "common/netlink_replies.h"

#include <libmnl/libmnl.h>
#include <linux/gen_stats.h>
#include <linux/if_link.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace lumo {
namespace {

// Calls `each` with every netlink message in `bytes` (as the kernel packs
// them into one read); false where the bytes end inside a message.
template <typename Each>
bool each_message(std::span<const std::uint8_t> bytes, Each&& each) {
  const void* at = bytes.data();
  int left = static_cast<int>(bytes.size());
  const auto* message = static_cast<const nlmsghdr*>(at);
  for (; mnl_nlmsg_ok(message, left); message = mnl_nlmsg_next(message, &left)) {
    each(*message);
  }
  // The walk ends with 0 left after a last whole message, and with another count where the rest is
  // too short for a header or for the length its header states. The messages ahead of such a cut
  // have been passed to `each` by then.
  return left == 0;
}

// The attributes of one message after its family header, by type; the
// greatest type kept is `Most`.
template <int Most>
struct Attributes {
  // These point into the reply, so its bytes must outlive the table. A type that did not come
  // stays null, and of several attributes of one type the last is kept.
  const nlattr* by_type[Most + 1] = {};

  static int keep(const nlattr* attribute, void* data) {
    const int type = mnl_attr_get_type(attribute);
    // A kernel newer than the headers may send greater types; they are skipped, since storing them
    // would write past the array.
    if (type >= 0 && type <= Most) static_cast<Attributes*>(data)->by_type[type] = attribute;
    return MNL_CB_OK;
  }
  const nlattr* operator[](int type) const { return by_type[type]; }
};

template <int Most>
bool parse_message(const nlmsghdr& message, std::size_t header, Attributes<Most>& attributes) {
  // The attributes start behind the family header. With an rtmsg of 12 bytes and a netlink header
  // of 16, a message below 28 bytes cannot hold both, and the search for attributes would start
  // outside it.
  if (message.nlmsg_len < NLMSG_LENGTH(header)) return false;
  return mnl_attr_parse(&message, static_cast<unsigned>(header), Attributes<Most>::keep,
                        &attributes) >= MNL_CB_STOP;
}

template <int Most>
bool parse_nested(const nlattr* nest, Attributes<Most>& attributes) {
  return mnl_attr_parse_nested(nest, Attributes<Most>::keep, &attributes) >= MNL_CB_STOP;
}

// A payload of at least `size` bytes, copied out (netlink keeps only four-byte
// alignment).
template <typename Record>
std::optional<Record> payload_of(const nlattr* attribute) {
  // Null is accepted so that a table entry can be passed on untested. A longer payload is accepted
  // too: its front part is read and the rest ignored.
  if (attribute == nullptr || mnl_attr_get_payload_len(attribute) < sizeof(Record)) {
    return std::nullopt;
  }
  Record record;
  std::memcpy(&record, mnl_attr_get_payload(attribute), sizeof record);
  return record;
}

}  // namespace

// Where several routes name a device, the last one stands. An error reply has another message
// type, so it leaves the result empty.
std::optional<int> route_reply_device(std::span<const std::uint8_t> reply) {
  std::optional<int> device;
  each_message(reply, [&](const nlmsghdr& message) {
    if (message.nlmsg_type != RTM_NEWROUTE) return;
    Attributes<RTA_MAX> attributes;
    if (!parse_message(message, sizeof(rtmsg), attributes)) return;
    if (const std::optional<std::uint32_t> index = payload_of<std::uint32_t>(attributes[RTA_OIF])) {
      device = static_cast<int>(*index);
    }
  });
  return device;
}

std::vector<int> link_reply_indices(std::span<const std::uint8_t> reply) {
  std::vector<int> indices;
  each_message(reply, [&](const nlmsghdr& message) {
    // The length is tested before the copy below, which would otherwise read past a short message.
    if (message.nlmsg_type != RTM_NEWLINK || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
      return;
    }
    ifinfomsg link;
    std::memcpy(&link, mnl_nlmsg_get_payload(&message), sizeof link);
    indices.push_back(link.ifi_index);
  });
  return indices;
}

bool read_link_reply(std::span<const std::uint8_t> reply, int index, LinkCounters& counters) {
  bool found = false;
  each_message(reply, [&](const nlmsghdr& message) {
    if (message.nlmsg_type != RTM_NEWLINK || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
      return;
    }
    ifinfomsg link;
    std::memcpy(&link, mnl_nlmsg_get_payload(&message), sizeof link);
    if (link.ifi_index != index) return;
    Attributes<IFLA_MAX> attributes;
    if (!parse_message(message, sizeof(ifinfomsg), attributes)) return;
    const std::optional<rtnl_link_stats64> stats =
        payload_of<rtnl_link_stats64>(attributes[IFLA_STATS64]);
    // A record shorter than rtnl_link_stats64 counts as no device. This stands ahead of the first
    // write, so `counters` is untouched whenever the result is false.
    if (!stats) return;
    counters.index = index;
    // The check proves that the text ends in a NUL inside the attribute, which mnl_attr_get_str
    // relies on. A missing name leaves `device` as it was, and the device still counts as found.
    if (const nlattr* name = attributes[IFLA_IFNAME];
        name != nullptr && mnl_attr_validate(name, MNL_TYPE_NUL_STRING) == 0) {
      counters.device = mnl_attr_get_str(name);
    }
    Attributes<IFLA_INFO_MAX> info;
    if (const nlattr* nest = attributes[IFLA_LINKINFO];
        nest != nullptr && parse_nested(nest, info)) {
      if (const nlattr* kind = info[IFLA_INFO_KIND];
          kind != nullptr && mnl_attr_validate(kind, MNL_TYPE_NUL_STRING) == 0) {
        counters.kind = mnl_attr_get_str(kind);
      }
    }
    counters.tx_dropped = stats->tx_dropped;
    counters.rx_dropped = stats->rx_dropped;
    counters.rx_missed_errors = stats->rx_missed_errors;
    counters.rx_fifo_errors = stats->rx_fifo_errors;
    found = true;
  });
  return found;
}

bool add_qdisc_dump(std::span<const std::uint8_t> part, int index, LinkCounters& counters) {
  // Counts are added, so the caller starts from a zeroed LinkCounters and may pass the parts of a
  // dump in turn. On false, the messages ahead of the cut are already added, and the sums are not
  // to be used.
  return each_message(part, [&](const nlmsghdr& message) {
    if (message.nlmsg_type != RTM_NEWQDISC || message.nlmsg_len < NLMSG_LENGTH(sizeof(tcmsg))) {
      return;
    }
    tcmsg qdisc;
    std::memcpy(&qdisc, mnl_nlmsg_get_payload(&message), sizeof qdisc);
    // The parent tells the place in the tree. A leaf has a class such as 1:1 as its parent and is
    // skipped: with 9539 drops in the leaf and the same 9539 in the root, adding both would give
    // 19078.
    const bool root = qdisc.tcm_parent == TC_H_ROOT;
    const bool ingress = qdisc.tcm_parent == TC_H_INGRESS;
    if (qdisc.tcm_ifindex != index || (!root && !ingress)) return;
    Attributes<TCA_MAX> attributes;
    if (!parse_message(message, sizeof(tcmsg), attributes)) return;
    std::uint64_t drops = 0;
    std::uint64_t backlog = 0;
    std::uint64_t sent = 0;
    Attributes<TCA_STATS_MAX> stats;
    // The nested form comes first and the flat one is looked at only without it, so a message that
    // carries both is counted once.
    if (attributes[TCA_STATS2] != nullptr && parse_nested(attributes[TCA_STATS2], stats)) {
      const std::optional<gnet_stats_queue> queue =
          payload_of<gnet_stats_queue>(stats[TCA_STATS_QUEUE]);
      if (!queue) return;
      drops = queue->drops;
      backlog = queue->qlen;
      // The kernel adds the whole count beside the basic one once it no
      // longer fits in 32 bits.
      if (const std::optional<std::uint64_t> whole =
              payload_of<std::uint64_t>(stats[TCA_STATS_PKT64])) {
        // Of 5000000000 datagrams, for example, the 32-bit basic count would show 705032704.
        sent = *whole;
      } else if (const std::optional<gnet_stats_basic> basic =
                     payload_of<gnet_stats_basic>(stats[TCA_STATS_BASIC])) {
        sent = basic->packets;
      }
    } else if (const std::optional<tc_stats> old = payload_of<tc_stats>(attributes[TCA_STATS])) {
      drops = old->drops;
      backlog = old->qlen;
      sent = old->packets;
    } else {
      return;
    }
    if (root) {
      counters.egress_qdisc_drops += drops;
      counters.egress_backlog += backlog;
      counters.egress_qdisc_sent += sent;
    } else {
      // LinkCounters has no field for the backlog or the sent count of this side.
      counters.ingress_qdisc_drops += drops;
    }
  });
}

// One malformed line voids the whole table, so a caller never gets the counts of some CPUs as if
// they were all.
std::optional<std::vector<BacklogDrops>> softnet_backlog_drops(std::string_view text) {
  std::vector<BacklogDrops> cpus;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line end `end` is npos, and substr then takes all that is left as the last line.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) continue;
    std::vector<std::uint32_t> columns;
    while (!line.empty()) {
      std::uint32_t value = 0;
      // Base 16 takes bare digits without a prefix: 0000b860 is 47200. A value over 32 bits or a
      // leading space is an error here.
      const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
      if (error != std::errc{}) return std::nullopt;
      columns.push_back(value);
      line.remove_prefix(static_cast<std::size_t>(next - line.data()));
      // The number must end at a space or the line's end; 12x4 would otherwise pass as 12.
      if (!line.empty() && line.front() != ' ') return std::nullopt;
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    if (columns.size() < 2) return std::nullopt;
    // Without a thirteenth column the CPUs gathered so far give the number: 0 for the first line,
    // 1 for the second.
    const int cpu =
        columns.size() >= 13 ? static_cast<int>(columns[12]) : static_cast<int>(cpus.size());
    cpus.push_back({cpu, columns[1]});
  }
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

}  // namespace lumo
