// Windows tells of its interfaces' discards through the IP Helper, which this
// build does not read yet: every reading is "the system does not tell".
#include "common/link_counters.h"

namespace lumo {

std::optional<int> route_device(const SocketAddress&, const SocketAddress&) { return std::nullopt; }

std::optional<LinkCounters> read_link_counters(int) { return std::nullopt; }

std::optional<std::vector<BacklogDrops>> read_backlog_drops() { return std::nullopt; }

}  // namespace lumo
