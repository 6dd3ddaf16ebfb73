/*
 * Folds what several readers found in one phase into a single result and two pair records.
 * merge_phases first adds up the readers' tallies, then uses counted_again to find the pairs held
 * by more than one reader's bitmap and moves those repeats from received to copies. arrived_in and
 * copied_in walk the same bitmaps, 64 pairs to a word. The readers' results and sets are only
 * read, through pointers that must stay valid for the call.
 */
#include "server/phase_merge.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "server/allow_list.h"
#include "server/pair_set.h"

namespace lumo {
namespace {

// How many times the pairs of `readers` were counted beyond the first,
// over the words that hold the pairs of `threads` threads.
std::int32_t counted_again(std::span<const ReaderPhase> readers, std::int32_t threads) {
  if (readers.empty()) return 0;
  const std::size_t pairs = pair_index(std::max(threads, 0), 0);
  // Rounds up, so 130 pairs take 3 words. Only the first reader's set bounds the walk, so the
  // others must have at least as many words.
  const std::size_t words = std::min((pairs + 63) / 64, readers.front().seen->word_count());
  std::int32_t again = 0;
  for (std::size_t word = 0; word < words; ++word) {
    std::uint64_t any = 0;
    for (const ReaderPhase& reader : readers) {
      const std::uint64_t bits = reader.seen->word(word);
      // Counted before the bits join any, or each pair would be its own repeat: readers with bits
      // 011, 110 and 010 add 0, 1 and 1.
      again += std::popcount(bits & any);
      any |= bits;
    }
  }
  return again;
}

// Keeps the earliest of `a` and `b` that is set, or the latest.
template <typename T>
T earliest_set(T a, T b) {
  // A zero value means not set; a plain minimum of 0 and 7 would give 0 where 7 is wanted.
  if (a == T{}) return b;
  if (b == T{}) return a;
  return std::min(a, b);
}

}  // namespace

PhaseResult merge_phases(std::span<const ReaderPhase> readers, const InitialMessage& announced) {
  PhaseResult merged;
  std::vector<SocketAddress> others;
  for (const ReaderPhase& reader : readers) {
    const PhaseResult& part = *reader.result;
    merged.iterations += part.iterations;
    merged.received += part.received;
    merged.copies += part.copies;
    merged.rejected += part.rejected;
    merged.reordered += part.reordered;
    merged.accepted_bytes += part.accepted_bytes;
    merged.datagram_size = std::max(merged.datagram_size, part.datagram_size);
    merged.from_other_hosts += part.from_other_hosts;
    merged.ignored += part.ignored;
    merged.timeouts += part.timeouts;
    for (std::size_t tos = 0; tos < merged.by_traffic_class.size(); ++tos) {
      merged.by_traffic_class[tos] += part.by_traffic_class[tos];
    }
    for (const SocketAddress& host : reader.others) {
      const bool known = std::any_of(others.begin(), others.end(), [&](const SocketAddress& seen) {
        return same_host(seen, host);
      });
      // Once the list is full, further hosts are dropped, which caps both other_hosts and the
      // search above.
      if (!known && others.size() < MAX_OTHER_HOSTS) others.push_back(host);
    }
    merged.duration = std::max(merged.duration, part.duration);
    // A reader that counted nothing has no first or last datagram to offer.
    if (part.received > 0) {
      merged.first_arrival = earliest_set(merged.first_arrival, part.first_arrival);
      merged.last_arrival = std::max(merged.last_arrival, part.last_arrival);
      merged.first_read = earliest_set(merged.first_read, part.first_read);
      merged.last_read = std::max(merged.last_read, part.last_read);
    }
    merged.stopped = merged.stopped || part.stopped;
    merged.idled = merged.idled || part.idled;
    merged.no_burst = merged.no_burst || part.no_burst;
  }
  merged.other_hosts = static_cast<std::int32_t>(others.size());
  // A pair that two readers counted (a copy from another host, or a path
  // that spread one thread's datagrams) is received once.
  const std::int32_t again = counted_again(readers, announced.threads);
  // Received and copies change by the same amount, so their sum stays what the readers counted.
  merged.received -= again;
  merged.copies += again;
  // Widened before multiplying, so the product cannot overflow 32 bits.
  merged.accepted_bytes -= std::int64_t{again} * merged.datagram_size;
  // Taken from the merged first and last times, so it must follow the loop.
  merged.arrival = arrival_spread(merged);
  return merged;
}

PairRecord arrived_in(std::span<const ReaderPhase> readers, std::int32_t threads) {
  std::vector<std::uint64_t> words(PairRecord::words_for(threads));
  for (const ReaderPhase& reader : readers) {
    // A shorter set leaves the remaining words as they are; a longer one is cut at the record's
    // end.
    const std::size_t most = std::min(words.size(), reader.seen->word_count());
    for (std::size_t word = 0; word < most; ++word) words[word] |= reader.seen->word(word);
  }
  return {threads, std::move(words)};
}

PairRecord copied_in(std::span<const ReaderPhase> readers, std::int32_t threads) {
  std::vector<std::uint64_t> words(PairRecord::words_for(threads));
  for (std::size_t word = 0; word < words.size(); ++word) {
    std::uint64_t any = 0;
    std::uint64_t again = 0;
    for (const ReaderPhase& reader : readers) {
      if (word >= reader.seen->word_count()) continue;
      const std::uint64_t bits = reader.seen->word(word);
      // A repeat is a pair an earlier reader holds or one this reader met again: seen bits 01 and
      // then 11, with nothing in copied, give 01.
      again |= (bits & any) | reader.copied->word(word);
      any |= bits;
    }
    words[word] = again;
  }
  return {threads, std::move(words)};
}

}  // namespace lumo
