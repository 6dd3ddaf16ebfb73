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
  bool start(const UdpSocket& first, const UdpSocket& second);
  bool keeping() const { return channel_ != NO_SOCKET; }
  /// The keeper's process, while there is one; -1 otherwise.
  int process() const { return keeping() ? keeper_ : -1; }

  /// From now on only `socket`, one of those given, is sized; the keeper
  /// lets go of the other.
  void keep_only(const UdpSocket& socket);

  /// Asks for a queue of `bytes` (the kernel doubles it) for `socket`. With
  /// a keeper the ask returns at once, and the keeper sizes the queue while
  /// this process reads; `granted` tells what came of it.
  void ask(const UdpSocket& socket, int bytes);

  /// What the last ask was granted, waiting for the keeper where it has
  /// not answered yet, and when the first ask since the last call had its
  /// size (the system's real-time clock); nothing where it could not be
  /// read.
  struct Granted {
    int bytes = 0;
    std::chrono::nanoseconds first_at{};
  };
  std::optional<Granted> granted();

 private:
  SocketHandle channel_ = NO_SOCKET;
  int keeper_ = -1;  // its process
  SocketHandle first_ = NO_SOCKET;
  SocketHandle second_ = NO_SOCKET;
  int asks_pending_ = 0;
  // Whether an answer came since granted() was last called; the last.
  bool gathered_ = false;
  std::optional<Granted> last_{};

  // Notes an answer: `bytes` granted (-1: not known) at `at`.
  void note(int bytes, std::chrono::nanoseconds at) {
    if (bytes < 0) {
      last_ = std::nullopt;
    } else if (gathered_ && last_) {
      last_->bytes = bytes;
    } else {
      last_ = Granted{bytes, at};
    }
    gathered_ = true;
  }
  std::optional<Granted> take_granted() {
    gathered_ = false;
    return last_;
  }
};

}  // namespace lumo
