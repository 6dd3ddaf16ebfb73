// What the readers of one phase share while it runs, one reader alone being
// a group of one: how far each has come, whether the phase is over, the
// largest datagram any has met, and the claims on the phase's iterations by
// which the group, like one reader, never reads a plain datagram beyond
// the phase. Each reader writes only its own slot, once per read, never
// per datagram.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/udp_socket.h"

namespace lumo {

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
  void begin(std::int32_t expected);

  /// Claims up to `most` of the iterations that no reader has taken or
  /// claimed: how many it got.
  std::int32_t claim(std::int32_t most);
  void release(std::int32_t count) {
    if (count > 0) claimed_.fetch_sub(count, std::memory_order_relaxed);
  }
  /// A short wait of a reader that can claim nothing while others hold
  /// what is left.
  static void pause();

  /// Reader `reader` has taken `iterations` and counted `received` in
  /// `reads` reads so far; with `pending`, it holds read datagrams that it
  /// has not judged yet.
  void publish(std::size_t reader, std::int32_t iterations, std::int32_t received,
               std::int64_t reads, bool pending);

  /// What every reader but `reader` has published: iterations, counted
  /// datagrams and reads, and whether one holds datagrams it has not
  /// judged.
  std::int32_t others_iterations(std::size_t reader) const;
  std::int32_t others_received(std::size_t reader) const;
  std::int64_t others_reads(std::size_t reader) const;
  bool others_pending(std::size_t reader) const;

  /// Ends the phase for every reader, each at its next look.
  void end() { over_.store(true, std::memory_order_release); }
  bool over() const { return over_.load(std::memory_order_acquire); }

  /// The largest accepted datagram a reader has met, for the lead's
  /// sizing of the queues.
  void note_size(std::int32_t size);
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

/// One reader's claims on its group's iterations. A reader claims one for
/// each read it makes (a read holds at least one datagram) and more for a
/// train, takes its iterations from what it holds, and gives back what it
/// did not take.
class ReaderClaims {
 public:
  explicit ReaderClaims(PhaseShare& share) : share_(share) {}

  /// Before a read: claims up to `most`, one a read; 0 where the group has
  /// nothing left to claim.
  std::int32_t for_batch(std::int32_t most) { return held_ = share_.claim(most); }
  /// The read made `reads` reads: the rest goes back.
  void keep(std::int32_t reads) {
    share_.release(held_ - reads);
    held_ = reads;
  }
  /// The iterations the read in hand, of `wanted` datagrams (one, or a
  /// train's), may take with `reads_left` reads of the batch still to be
  /// judged: what is held beyond one for each read after it, and what the
  /// group gives where the train asks for more. Where the group has no more
  /// to give, the read in hand takes what is held, in arrival order: the
  /// reads behind it then lie beyond the phase, as the rest of a train does,
  /// and stay for the waiting phase (kept back for them, the last claims
  /// would hold every reader in a pause that never ends). 0 where this
  /// reader holds nothing and the group has nothing left.
  std::int32_t for_read(long wanted, int reads_left);
  /// `taken` of the held iterations were taken.
  void took(std::int32_t taken) { held_ -= taken; }
  /// Gives back all that is held: the batch is judged, or the phase over.
  void give_back() {
    share_.release(held_);
    held_ = 0;
  }

 private:
  PhaseShare& share_;
  std::int32_t held_ = 0;
};

}  // namespace lumo
