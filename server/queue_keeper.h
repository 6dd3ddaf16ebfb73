// Sizing the server socket's receive queue while lumorx runs. Beyond
// net.core.rmem_max only CAP_NET_ADMIN may size it, and lumorx gives up
// every privilege before it reads a datagram; so where it starts with that
// capability, a keeper process of its own holds it, and nothing else: it
// shares the sockets, reads fixed-size asks from lumorx on a channel of
// their own, and ends when lumorx does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/udp_socket.h"

namespace lumo {

/// Now on the system's real-time clock, as arrival times are noted.
inline std::chrono::nanoseconds since_epoch() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
}

class QueueKeeper {
 public:
  /// Sizes the queues in this process, as far as net.core.rmem_max allows.
  QueueKeeper() = default;
  ~QueueKeeper();
  QueueKeeper(QueueKeeper&& other) noexcept;
  QueueKeeper& operator=(QueueKeeper&& other) noexcept;
  QueueKeeper(const QueueKeeper&) = delete;
  QueueKeeper& operator=(const QueueKeeper&) = delete;

  /// Where CAP_NET_ADMIN is effective in this process, starts the keeper
  /// for `first` and `second` (either may be none()), which keeps that
  /// capability alone. False, and sizing stays in this process, where the
  /// capability is not effective or no keeper could start. Before threads.
  bool start(const UdpSocket& first, const UdpSocket& second) {
    const SocketHandle both[] = {first.fd(), second.fd()};
    return start(both);
  }
  /// The same for every socket of `sockets` (NO_SOCKET for none).
  bool start(std::span<const SocketHandle> sockets);
  bool keeping() const { return channel_ != NO_SOCKET; }
  /// The keeper's process, while there is one; -1 otherwise.
  int process() const { return keeping() ? keeper_ : -1; }

  /// From now on only `socket`, one of those given, is sized; the keeper
  /// lets go of the other.
  void keep_only(const UdpSocket& socket) { keep_only(std::span<const UdpSocket>(&socket, 1)); }
  /// From now on only `sockets`, of those given, are sized.
  void keep_only(std::span<const UdpSocket> sockets);

  /// Asks for a queue of `bytes` (the kernel doubles it) for `socket`. With
  /// a keeper the ask returns at once, and the keeper sizes the queue while
  /// this process reads; `granted` tells what came of it. `timed` asks in a
  /// row are one round (a queue for each socket of a port): `granted` tells
  /// when the last round's last ask was met, and what its sockets' queues
  /// had dropped as each was sized.
  void ask(const UdpSocket& socket, int bytes, bool timed = false);

  /// What the last ask was granted, waiting for the keeper where it has
  /// not answered yet; when the last timed round was met (the system's
  /// real-time clock; zero for none), and its sockets' drops then, where
  /// each was told; nothing where it could not be read.
  struct Granted {
    int bytes = 0;
    std::chrono::nanoseconds timed_at{};
    std::optional<std::uint64_t> dropped_when_timed{};
  };
  std::optional<Granted> granted();

 private:
  SocketHandle channel_ = NO_SOCKET;
  int keeper_ = -1;  // its process
  // The sockets it sizes, by their place in the keeper's list.
  std::vector<SocketHandle> sockets_;
  // The place of `socket` in that list, or -1.
  int place_of(const UdpSocket& socket) const;
  // Asks made and answers read, in order; the numbers of the last timed
  // round's first and last asks, and whether the last ask was timed.
  long asks_ = 0;
  long answers_ = 0;
  long round_first_ = -1;
  long round_last_ = -1;
  bool last_timed_ = false;
  // The drops of the round's sockets answered so far, where each was told.
  std::optional<std::uint64_t> round_drops_{};
  std::optional<Granted> last_{};

  // Counts the next ask, `timed` or not, into its round.
  void count_ask(bool timed) {
    if (timed && !last_timed_) {
      round_first_ = asks_;
      round_drops_ = 0;
    }
    if (timed) round_last_ = asks_;
    last_timed_ = timed;
    ++asks_;
  }
  // Notes the next answer: `bytes` granted (-1: not known) at `at`, when
  // the queue had dropped `drops`.
  void note(int bytes, std::chrono::nanoseconds at, std::optional<std::uint32_t> drops) {
    Granted next{bytes, last_ ? last_->timed_at : std::chrono::nanoseconds{},
                 last_ ? last_->dropped_when_timed : std::nullopt};
    const long answer = answers_++;
    if (answer >= round_first_ && answer <= round_last_) {
      round_drops_ = round_drops_ && drops ? std::optional(*round_drops_ + *drops) : std::nullopt;
      if (answer == round_last_) {
        next.timed_at = at;
        next.dropped_when_timed = round_drops_;
      }
    }
    last_ = bytes < 0 ? std::nullopt : std::optional(next);
  }
};

}  // namespace lumo
