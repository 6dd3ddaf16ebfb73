// What the readers of one phase share while it runs: how far each has come,
// whether the phase is over, and the largest datagram any has met. Each
// reader writes only its own slot, once per read, never per datagram.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "common/udp_socket.h"

namespace lumo {

/// The drops of all of `sockets`' full queues since they were opened, where
/// the system tells them for each.
inline std::optional<std::uint32_t> dropped_in(std::span<const UdpSocket> sockets) {
  std::uint32_t sum = 0;
  for (const UdpSocket& socket : sockets) {
    const std::optional<std::uint32_t> drops = socket.dropped_datagrams();
    if (!drops) return std::nullopt;
    sum += *drops;
  }
  return sum;
}

class PhaseShare {
 public:
  /// For the readers of `sockets`, one each, in that order; the first is
  /// the lead, which keeps the phase's time (its timeouts, its idle time,
  /// its progress line) and sizes every queue.
  explicit PhaseShare(std::span<const UdpSocket> sockets)
      : sockets_(sockets), slots_(std::make_unique<Slot[]>(sockets.size())) {}

  std::span<const UdpSocket> sockets() const { return sockets_; }
  std::size_t readers() const { return sockets_.size(); }

  /// Before a phase of `expected` iterations: nobody has come anywhere,
  /// nothing is claimed, and it is not over.
  void begin(std::int32_t expected) {
    for (std::size_t i = 0; i < readers(); ++i) publish(i, 0, 0, 0, false);
    expected_ = expected;
    claimed_.store(0, std::memory_order_relaxed);
    largest_.store(0, std::memory_order_relaxed);
    over_.store(false, std::memory_order_release);
  }

  /// Claims up to `most` of the iterations that no reader has taken or
  /// claimed: how many it got. A reader claims one for each read it makes
  /// (a read holds at least one datagram) and more for a train, takes its
  /// iterations from its claims, and gives back what it did not take.
  std::int32_t claim(std::int32_t most) {
    std::int32_t claimed = claimed_.load(std::memory_order_relaxed);
    for (;;) {
      const std::int32_t got = std::min(most, expected_ - claimed);
      if (got <= 0) return 0;
      if (claimed_.compare_exchange_weak(claimed, claimed + got, std::memory_order_relaxed)) {
        return got;
      }
    }
  }
  void release(std::int32_t count) {
    if (count > 0) claimed_.fetch_sub(count, std::memory_order_relaxed);
  }
  /// A short wait of a reader that can claim nothing while others hold
  /// what is left.
  static void pause() { std::this_thread::sleep_for(std::chrono::microseconds{50}); }

  /// Reader `reader` has taken `iterations` and counted `received` in
  /// `reads` reads so far; with `pending`, it holds read datagrams that it
  /// has not judged yet.
  void publish(std::size_t reader, std::int32_t iterations, std::int32_t received,
               std::int64_t reads, bool pending) {
    Slot& slot = slots_[reader];
    slot.iterations.store(iterations, std::memory_order_relaxed);
    slot.received.store(received, std::memory_order_relaxed);
    slot.reads.store(reads, std::memory_order_relaxed);
    slot.pending.store(pending, std::memory_order_relaxed);
  }

  /// The iterations of every reader but `reader`.
  std::int32_t others_iterations(std::size_t reader) const {
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < readers(); ++i) {
      if (i != reader) sum += slots_[i].iterations.load(std::memory_order_relaxed);
    }
    return sum;
  }
  /// The group's iterations, counted datagrams and reads so far.
  std::int32_t iterations() const { return others_iterations(readers()); }
  std::int32_t received() const {
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < readers(); ++i) {
      sum += slots_[i].received.load(std::memory_order_relaxed);
    }
    return sum;
  }
  std::int64_t reads() const {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < readers(); ++i) {
      sum += slots_[i].reads.load(std::memory_order_relaxed);
    }
    return sum;
  }
  /// Whether a reader but `reader` holds datagrams it has not judged.
  bool others_pending(std::size_t reader) const {
    for (std::size_t i = 0; i < readers(); ++i) {
      if (i != reader && slots_[i].pending.load(std::memory_order_relaxed)) return true;
    }
    return false;
  }

  /// Ends the phase for every reader, each at its next look.
  void end() { over_.store(true, std::memory_order_release); }
  bool over() const { return over_.load(std::memory_order_acquire); }

  /// The largest accepted datagram a reader has met, for the lead's
  /// sizing of the queues.
  void note_size(std::int32_t size) {
    std::int32_t seen = largest_.load(std::memory_order_relaxed);
    while (size > seen && !largest_.compare_exchange_weak(seen, size)) {
    }
  }
  std::int32_t largest_size() const { return largest_.load(std::memory_order_relaxed); }

 private:
  // A cache line each, so that one reader's stores do not slow another's.
  struct alignas(64) Slot {
    std::atomic<std::int32_t> iterations{0};
    std::atomic<std::int32_t> received{0};
    std::atomic<std::int64_t> reads{0};
    std::atomic<bool> pending{false};
  };
  std::span<const UdpSocket> sockets_;
  std::unique_ptr<Slot[]> slots_;
  std::int32_t expected_ = 0;
  std::atomic<std::int32_t> claimed_{0};
  std::atomic<std::int32_t> largest_{0};
  std::atomic<bool> over_{false};
};

}  // namespace lumo
