#include "server/host_drops.h"

#include <algorithm>

namespace lumo {

HostDrops host_drops(std::uint32_t entries, std::int64_t lost, bool coalescing) {
  if (!coalescing) return {entries, entries};
  // A train counts once, and drops between measurements count too, so the
  // lost count bounds what this measurement lost here.
  const std::int64_t at_most = std::max<std::int64_t>(lost, 0);
  return {std::min<std::int64_t>(entries, at_most), at_most};
}

std::string host_drops_note(std::uint32_t entries, std::int64_t lost, bool coalescing,
                            const std::string& hint) {
  const HostDrops drops = host_drops(entries, lost, coalescing);
  std::string text = "Note: this host's own full receive queue dropped ";
  if (!coalescing) {
    text += std::to_string(entries) + " datagrams";
  } else {
    text += std::to_string(entries) + " queue entries (trains or datagrams: at least " +
            std::to_string(drops.at_least) + " and at most " + std::to_string(drops.at_most) +
            " datagrams)";
  }
  text += " since the last report: the loss includes them, so it does not measure the path";
  if (!hint.empty()) text += ". " + hint;
  return text + "\n";
}

}  // namespace lumo
