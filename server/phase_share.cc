/*
 * Lets the readers of one phase divide its iterations among themselves without locks. Claims come
 * out of one shared counter, while progress goes into a slot per reader that the others add up on
 * demand. ReaderClaims sits on top and decides how much of a reader's holding the read in hand may
 * use. begin must run before each phase, since it resets all of this.
 */
#include "server/phase_share.h"

#include <algorithm>
#include <thread>

#include "server/pair_set.h"

namespace lumo {

void PhaseShare::begin(std::int32_t expected) {
  for (std::size_t i = 0; i < readers(); ++i) publish(i, 0, 0, 0, false);
  expected_ = expected;
  claimed_.store(0, std::memory_order_relaxed);
  largest_.store(0, std::memory_order_relaxed);
  // Stored last with release, so a reader whose over() sees this false also sees the resets above.
  over_.store(false, std::memory_order_release);
}

std::int32_t PhaseShare::claim(std::int32_t most) {
  std::int32_t claimed = claimed_.load(std::memory_order_relaxed);
  for (;;) {
    // With 100 expected, 96 claimed and `most` 8, this gives 4.
    const std::int32_t got = std::min(most, expected_ - claimed);
    if (got <= 0) return 0;
    // A failed exchange reloads `claimed`, so the share is worked out afresh.
    if (claimed_.compare_exchange_weak(claimed, claimed + got, std::memory_order_relaxed)) {
      return got;
    }
  }
}

void PhaseShare::pause() { std::this_thread::sleep_for(std::chrono::microseconds{50}); }

void PhaseShare::publish(std::size_t reader, std::int32_t iterations, std::int32_t received,
                         std::int64_t reads, bool pending) {
  Slot& slot = slots_[reader];
  // Running totals that replace the previous ones, not increments.
  slot.iterations.store(iterations, std::memory_order_relaxed);
  slot.received.store(received, std::memory_order_relaxed);
  slot.reads.store(reads, std::memory_order_relaxed);
  slot.pending.store(pending, std::memory_order_relaxed);
}

std::int32_t PhaseShare::others_iterations(std::size_t reader) const {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < readers(); ++i) {
    if (i != reader) sum += slots_[i].iterations.load(std::memory_order_relaxed);
  }
  return sum;
}

std::int32_t PhaseShare::others_received(std::size_t reader) const {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < readers(); ++i) {
    if (i != reader) sum += slots_[i].received.load(std::memory_order_relaxed);
  }
  return sum;
}

std::int64_t PhaseShare::others_reads(std::size_t reader) const {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < readers(); ++i) {
    if (i != reader) sum += slots_[i].reads.load(std::memory_order_relaxed);
  }
  return sum;
}

bool PhaseShare::others_pending(std::size_t reader) const {
  for (std::size_t i = 0; i < readers(); ++i) {
    if (i != reader && slots_[i].pending.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

void PhaseShare::note_size(std::int32_t size) {
  std::int32_t seen = largest_.load(std::memory_order_relaxed);
  // A failed exchange refreshes `seen`, so the loop ends once another reader has noted a size at
  // least as large.
  while (size > seen && !largest_.compare_exchange_weak(seen, size)) {
  }
}

std::int32_t ReaderClaims::for_read(long wanted, int reads_left) {
  wanted = std::max(wanted, 1L);
  // Holding 4 with 3 reads left leaves 2 for this one; wanting 5, it claims 3 more. If none are
  // granted, it may take all 4.
  const long beyond_reserve = held_ - (reads_left - 1);
  if (beyond_reserve < wanted) {
    held_ +=
        share_.claim(static_cast<std::int32_t>(std::min<long>(wanted - beyond_reserve, MAX_PAIRS)));
  }
  return static_cast<std::int32_t>(std::min<long>(wanted, held_));
}

}  // namespace lumo
