/*
 * Turns drop counts into bounds on the datagrams lost at the socket and into the note that reports
 * them. HostDropBooks::book() keeps the totals of its last call and returns the rises since;
 * host_drops() bounds what a count of queue entries means in datagrams, and host_drops_note() puts
 * that into words.
 */
#include "server/host_drops.h"

#include <algorithm>
#include <cstdio>

namespace lumo {

// Without coalescing an entry is one datagram, so both bounds are the count itself.
HostDrops host_drops(std::uint32_t entries, std::int64_t lost, bool coalescing) {
  if (!coalescing) return {entries, entries};
  // A train counts once, and drops between measurements count too, so the
  // lost count bounds what this measurement lost here.
  const std::int64_t at_most = std::max<std::int64_t>(lost, 0);
  // With 10 entries and 300 lost, between 10 and 300 were dropped here; with 10 entries and 4
  // lost, both bounds are 4. A negative `lost` counts as 0.
  return {std::min<std::int64_t>(entries, at_most), at_most};
}

std::string host_drops_note(std::uint32_t entries, std::int64_t lost, bool coalescing,
                            const std::string& hint, std::uint64_t memory_drops,
                            BeforeSized before) {
  const HostDrops drops = host_drops(entries, lost, coalescing);
  // Where the kernel's memory for UDP ran out, the queue may not have been
  // full.
  std::string text = memory_drops > 0 ? "Note: this host dropped at this socket "
                                      : "Note: this host's own full receive queue dropped ";
  if (!coalescing) {
    text += std::to_string(entries) + " datagrams";
  } else {
    text += std::to_string(entries) + " queue entries (trains or datagrams: at least " +
            std::to_string(drops.at_least) + " and at most " + std::to_string(drops.at_most) +
            " datagrams)";
  }
  text += " since the last report: the loss includes them, so it does not measure the path";
  if (memory_drops > 0) {
    text += ". Meanwhile this host dropped " + std::to_string(memory_drops) +
            " UDP datagrams because the kernel's memory for all UDP sockets ran out: raise "
            "net.ipv4.udp_mem, which no receive queue's size lifts";
  }
  if (before.entries > 0) {
    // "All" takes "were" even for a single entry; otherwise a count of 1 takes "was".
    const bool all = before.entries >= entries;
    text += std::string(". ") + (all ? "All" : std::to_string(before.entries)) + " of them " +
            (all || before.entries != 1 ? "were" : "was") +
            " dropped before the queue was sized for the burst, in the smaller queue that "
            "waits for announcements";
    if (before.sized_after) {
      char after[64];
      std::snprintf(after, sizeof after, ", %.1f ms after the announcement arrived",
                    std::chrono::duration<double, std::milli>(*before.sized_after).count());
      text += after;
    }
    text += ": this host was too busy to size it in time";
    // Returns before the hint is added, so the hint appears only where some entries were dropped
    // after the sizing.
    if (all) return text + "\n";
  }
  if (!hint.empty()) text += ". " + hint;
  return text + "\n";
}

HostDropBooks::Since HostDropBooks::book(std::optional<std::uint32_t> queue_drops,
                                         std::optional<std::uint64_t> queue_drops_when_sized,
                                         std::optional<std::uint64_t> memory_drops) {
  Since since;
  // The first call has no earlier total to subtract, so it leaves the entries unset and only
  // records where to count from.
  if (queue_drops && queue_reported_) since.entries = *queue_drops - *queue_reported_;
  // A total at sizing below the last reported one is from before that report and says nothing of
  // this span. With 100 reported, 130 when sized and 150 now, 30 of the 50 entries came before the
  // sizing.
  if (since.entries && queue_drops_when_sized && *queue_drops_when_sized >= *queue_reported_) {
    since.before_sized = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(*queue_drops_when_sized - *queue_reported_, *since.entries));
  }
  // Set only after the differences above have used the old total. An unknown total is stored too,
  // so the call after it has nothing to subtract from and reports no entries.
  queue_reported_ = queue_drops;
  // Only a rise counts: an equal or lower total leaves since.memory as it was, where the
  // subtraction would wrap.
  if (memory_drops && memory_reported_ && *memory_drops > *memory_reported_) {
    since.memory = *memory_drops - *memory_reported_;
  }
  memory_reported_ = memory_drops;
  return since;
}

}  // namespace lumo
