// Which (thread, packet) pairs of one measurement a phase counted, or met
// more than once: a value that the measurement owns, made when its phase
// ends, for the outputs that draw the pattern of its losses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/datagram.h"
#include "server/loss_pattern.h"
#include "server/pair_set.h"

namespace lumo {

class PairRecord {
 public:
  /// A record of no pair.
  PairRecord() = default;
  /// The pairs of `threads` threads, from the words of a set laid out as
  /// PairSet lays out pair_index() (64 indexes a word).
  PairRecord(std::int32_t threads, std::vector<std::uint64_t> words)
      : threads_(threads), words_(std::move(words)) {}
  /// The pairs of `announced` for which `holds` is true.
  PairRecord(const InitialMessage& announced, const Arrived& holds);

  /// The words that hold the pairs of `threads` threads.
  static std::size_t words_for(std::int32_t threads) { return (pair_index(threads, 0) + 63) / 64; }

  bool operator()(std::int32_t thread, std::int32_t packet) const {
    if (thread < 0 || thread >= threads_ || packet < 0 || packet >= MAX_PACKETS) return false;
    const std::size_t index = pair_index(thread, packet);
    return ((words_[index / 64] >> (index % 64)) & 1U) != 0;
  }
  /// As the pattern of the losses asks for it.
  Arrived as_arrived() const {
    return [this](std::int32_t thread, std::int32_t packet) { return (*this)(thread, packet); };
  }

 private:
  std::int32_t threads_ = 0;
  std::vector<std::uint64_t> words_;
};

inline PairRecord::PairRecord(const InitialMessage& announced, const Arrived& holds)
    : threads_(announced.threads), words_(words_for(announced.threads)) {
  for (std::int32_t thread = 0; thread < announced.threads; ++thread) {
    for (std::int32_t packet = 0; packet < announced.packets; ++packet) {
      if (!holds(thread, packet)) continue;
      const std::size_t index = pair_index(thread, packet);
      words_[index / 64] |= std::uint64_t{1} << (index % 64);
    }
  }
}

}  // namespace lumo
