/*
 * Turns a per-datagram arrival test into loss figures. Bucket sizes are settled first; then each
 * thread's packets are walked in order, adding losses to runs, tenths and map buckets, whose
 * counts become shares once that thread is done.
 */
#include "server/loss_pattern.h"

#include <algorithm>

namespace lumo {

LossPattern loss_pattern(std::int32_t threads, std::int32_t packets, const Arrived& arrived,
                         std::int32_t max_columns, const Arrived& copied) {
  LossPattern pattern;
  pattern.threads = threads;
  pattern.packets = packets;
  pattern.columns = std::min(packets, std::max(max_columns, 1));
  pattern.bucket = (packets + pattern.columns - 1) / pattern.columns;
  // Rounding the width up can leave fewer buckets than asked for: 1000 packets in 300 columns give
  // a width of 4, so 250 columns. `packets` must be at least 1 for these divisions.
  pattern.columns = (packets + pattern.bucket - 1) / pattern.bucket;
  pattern.per_thread.resize(static_cast<std::size_t>(threads));
  pattern.lost_share.assign(static_cast<std::size_t>(threads),
                            std::vector<float>(static_cast<std::size_t>(pattern.columns), 0.0f));
  pattern.copied.assign(static_cast<std::size_t>(threads),
                        std::vector<bool>(static_cast<std::size_t>(pattern.columns), false));
  std::int64_t lost = 0;
  for (std::int32_t thread = 0; thread < threads; ++thread) {
    ThreadLoss& share = pattern.per_thread[static_cast<std::size_t>(thread)];
    std::vector<float>& row = pattern.lost_share[static_cast<std::size_t>(thread)];
    // Starts afresh per thread, so a run never joins two threads.
    std::int32_t run = 0;
    for (std::int32_t packet = 0; packet < packets; ++packet) {
      if (arrived(thread, packet)) {
        ++share.received;
        if (copied && copied(thread, packet)) {
          pattern.copied[static_cast<std::size_t>(thread)]
                        [static_cast<std::size_t>(packet / pattern.bucket)] = true;
        }
        run = 0;
        continue;
      }
      ++lost;
      if (run++ == 0) ++pattern.runs;
      share.longest_run = std::max(share.longest_run, run);
      // Widened to 64 bits because ten times a packet number can overflow 32. Packet 17 of 20
      // falls in part 8.
      ++pattern.by_position[static_cast<std::size_t>(static_cast<std::int64_t>(packet) * 10 /
                                                     packets)];
      row[static_cast<std::size_t>(packet / pattern.bucket)] += 1.0f;
    }
    for (std::int32_t column = 0; column < pattern.columns; ++column) {
      // With 10 packets in buckets of 3, the last holds 1 and is divided by 1.
      const std::int32_t width = std::min(pattern.bucket, packets - column * pattern.bucket);
      row[static_cast<std::size_t>(column)] /= static_cast<float>(width);
    }
    pattern.longest_run = std::max(pattern.longest_run, share.longest_run);
  }
  pattern.mean_run =
      pattern.runs > 0 ? static_cast<double>(lost) / static_cast<double>(pattern.runs) : 0;
  return pattern;
}

}  // namespace lumo
