// What a measurement is worth when this host's own receive queue dropped
// datagrams during it: marked as host-limited, and said so after the counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo {

/// The datagrams that `entries` dropped queue entries held, as far as the
/// kernel tells: exactly `entries` where each entry is one datagram, else
/// (a coalesced train is one entry, of unknown length) between `entries`
/// and the `lost` count.
struct HostDrops {
  std::int64_t at_least = 0;
  std::int64_t at_most = 0;
};

HostDrops host_drops(std::uint32_t entries, std::int64_t lost, bool coalescing);

/// Of a measurement's dropped queue entries, those dropped before its queue
/// was sized for the burst, and when that was after its announcement
/// arrived (where arrival times are noted).
struct BeforeSized {
  std::uint32_t entries = 0;
  std::optional<std::chrono::nanoseconds> sized_after{};
};

/// The note after the counts of a measurement whose loss includes `entries`
/// queue entries dropped by this host, ending with `hint` (how to lift the
/// limit), and a line feed. Where the host dropped `memory_drops` UDP
/// datagrams meanwhile for want of the kernel's memory for UDP, it names
/// that limit too, which no queue size lifts. Entries dropped `before` the
/// queue was sized for the burst are said to be so; where all were, the
/// hint, which speaks of the sized queue, is left out.
std::string host_drops_note(std::uint32_t entries, std::int64_t lost, bool coalescing,
                            const std::string& hint, std::uint64_t memory_drops = 0,
                            BeforeSized before = {});

/// What this host dropped between one measurement's report and the next,
/// from its counters as they rose: the sockets' queue drops (entries) and
/// the drops for want of the kernel's memory for UDP. Nothing is known of
/// a counter that could not be read at either end.
class HostDropBooks {
 public:
  HostDropBooks(std::optional<std::uint32_t> queue_drops, std::optional<std::uint64_t> memory_drops)
      : queue_reported_(queue_drops), memory_reported_(memory_drops) {}

  struct Since {
    std::optional<std::uint32_t> entries;
    /// Of `entries`, those dropped before the phase's queue was sized.
    std::optional<std::uint32_t> before_sized;
    std::uint64_t memory = 0;
  };
  /// Books the counters read after a phase: the queue drops now and where
  /// they stood when the phase's queue had its size, and the memory drops.
  Since book(std::optional<std::uint32_t> queue_drops,
             std::optional<std::uint64_t> queue_drops_when_sized,
             std::optional<std::uint64_t> memory_drops);

 private:
  std::optional<std::uint32_t> queue_reported_;
  std::optional<std::uint64_t> memory_reported_;
};

}  // namespace lumo
