#include "server/udp_counters.h"

namespace lumo {

// Windows counts no datagrams dropped for want of memory apart from the
// others, and its UDP memory has no limit of its own to name.
std::optional<std::uint64_t> read_udp_memory_drops() { return std::nullopt; }
std::optional<std::int64_t> read_udp_memory_pressure() { return std::nullopt; }

}  // namespace lumo
