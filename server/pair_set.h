// A set of (thread, packet) pairs by their index: one bit each, in 64-bit
// words, with the one range operation that counting a train in order needs;
// and the index itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/datagram.h"

namespace lumo {

/// Every (thread, packet) pair that a measurement can hold.
inline constexpr std::size_t MAX_PAIRS = static_cast<std::size_t>(MAX_THREADS) * MAX_PACKETS;

/// The place of the pair (thread, packet) among MAX_PAIRS.
inline std::size_t pair_index(std::int32_t thread, std::int32_t packet) {
  return static_cast<std::size_t>(thread) * MAX_PACKETS + static_cast<std::size_t>(packet);
}

class PairSet {
 public:
  explicit PairSet(std::size_t size)
      : words_(std::make_unique<std::uint64_t[]>(word_count(size))), size_(size) {}

  void clear() { std::fill_n(words_.get(), word_count(size_), std::uint64_t{0}); }

  /// The set's bits, 64 indexes a word, for a merge of sets.
  std::size_t word_count() const { return word_count(size_); }
  std::uint64_t word(std::size_t word) const { return words_[word]; }

  bool contains(std::size_t index) const { return (words_[index / 64] & bit(index)) != 0; }
  void insert(std::size_t index) { words_[index / 64] |= bit(index); }

  /// Inserts the `count` indexes from `first` where none of them is in the
  /// set yet, and returns true; otherwise changes nothing and returns false.
  /// The range must lie within the set.
  bool insert_all_new(std::size_t first, std::size_t count) {
    const std::size_t end = first + count;
    for (std::size_t word = first / 64; word * 64 < end; ++word) {
      if ((words_[word] & range_mask(word, first, end)) != 0) return false;
    }
    for (std::size_t word = first / 64; word * 64 < end; ++word) {
      words_[word] |= range_mask(word, first, end);
    }
    return true;
  }

 private:
  static std::size_t word_count(std::size_t size) { return (size + 63) / 64; }
  static std::uint64_t bit(std::size_t index) { return std::uint64_t{1} << (index % 64); }
  // The bits of `word` that lie in [first, end).
  static std::uint64_t range_mask(std::size_t word, std::size_t first, std::size_t end) {
    const std::size_t low = std::max(first, word * 64) - word * 64;
    const std::size_t high = std::min(end, word * 64 + 64) - word * 64;
    const std::uint64_t below_high =
        high == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << high) - 1;
    return below_high & ~((std::uint64_t{1} << low) - 1);
  }

  std::unique_ptr<std::uint64_t[]> words_;
  std::size_t size_;
};

}  // namespace lumo
