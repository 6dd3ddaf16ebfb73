// Where a measurement lost its datagrams: per sender thread (each its own
// flow), over the positions of the burst, and as runs of consecutive loss.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumo {

/// One sender thread's share of a measurement.
struct ThreadLoss {
  std::int32_t received = 0;
  /// The longest run of consecutive packet numbers lost.
  std::int32_t longest_run = 0;
};

/// The pattern of one measurement's losses.
struct LossPattern {
  std::int32_t threads = 0;
  std::int32_t packets = 0;
  std::vector<ThreadLoss> per_thread;
  /// Runs of consecutive lost packets within a thread, over all threads.
  std::int64_t runs = 0;
  std::int32_t longest_run = 0;
  double mean_run = 0;
  /// Losses by position 0 to packets - 1, in ten equal parts.
  std::array<std::int64_t, 10> by_position{};
  /// The loss map: per thread, the share lost in each of `columns` equal
  /// buckets of packet numbers (the last may be shorter).
  std::int32_t columns = 0;
  std::int32_t bucket = 0;
  std::vector<std::vector<float>> lost_share;
  /// Per thread, whether a copy of a datagram of each bucket arrived.
  std::vector<std::vector<bool>> copied;
};

/// The most buckets a row of the loss map has.
inline constexpr std::int32_t LOSS_MAP_COLUMNS = 500;

/// Whether the datagram (thread, packet) arrived, or came more than once.
using Arrived = std::function<bool(std::int32_t thread, std::int32_t packet)>;

/// The pattern of a measurement of `threads` x `packets`, from the record of
/// what arrived (and, where given, of what came again); the loss map gets
/// at most `max_columns` buckets a row.
LossPattern loss_pattern(std::int32_t threads, std::int32_t packets, const Arrived& arrived,
                         std::int32_t max_columns = LOSS_MAP_COLUMNS, const Arrived& copied = {});

}  // namespace lumo
