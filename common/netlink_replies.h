// Readings of the kernel's netlink replies about routes, devices and
// queueing disciplines: pure functions over the bytes the kernel sent, so
// that recorded replies can test them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/link_counters.h"

namespace lumo {

/// The output device of the route in an RTM_NEWROUTE reply, or nothing where
/// the reply holds none (or is an error).
std::optional<int> route_reply_device(std::span<const std::uint8_t> reply);

/// The indices of the devices in an RTM_NEWLINK reply or dump, in order.
std::vector<int> link_reply_indices(std::span<const std::uint8_t> reply);

/// Takes the name and the counters of device `index` from an RTM_NEWLINK
/// reply into `counters`: false where the reply holds no such device.
bool read_link_reply(std::span<const std::uint8_t> reply, int index, LinkCounters& counters);

/// Adds what the qdiscs of device `index` in one part of an RTM_NEWQDISC
/// dump report to `counters`: the root qdisc's drops, backlog and count of
/// what it sent (which include those of its classes and leaves, and for mq
/// its children's sum), and the ingress or clsact qdisc's drops. Other devices' qdiscs
/// and the qdiscs below the root are passed over. Returns false where the
/// part is not a well-formed dump part.
bool add_qdisc_dump(std::span<const std::uint8_t> part, int index, LinkCounters& counters);

/// The backlog drops of every CPU in the text of /proc/net/softnet_stat (a
/// line per online CPU, columns of hexadecimal: the second the drops, the
/// thirteenth, where there is one, the CPU's number, else the line's), or
/// nothing where the text is not that table.
std::optional<std::vector<BacklogDrops>> softnet_backlog_drops(std::string_view text);

}  // namespace lumo
