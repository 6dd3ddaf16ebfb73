// Sends that wait for room in this host's own send queue instead of losing
// their datagrams there.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "common/socket_headers.h"
#include "common/status.h"

namespace lumo {

/// How long one send may wait for room in this host's queue before its
/// datagrams count as unsent.
inline constexpr std::chrono::milliseconds QUEUE_WAIT_LIMIT{1000};

/// Whether a send failed because a queue of this host was full: the queue
/// of the interface (ENOBUFS, which the socket reports once it asks for
/// errors) or the socket's own buffer (EAGAIN). Nothing of it went; the
/// same send goes again once there is room.
inline bool queue_was_full(int error) {
  return error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK;
}

/// Whether a send may have failed with the error of an earlier datagram,
/// which a socket that asks for errors gets back from the network (ICMP)
/// and hands to its next send instead of sending it: that send is tried
/// once more.
inline bool earlier_error_reported(int error) {
  return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
         error == EHOSTDOWN || error == ENONET || error == EPROTO || error == EMSGSIZE;
}

/// The waits of one send for room in the queue: a yield first, then sleeps
/// that double from 20 microseconds up to a millisecond. The send is given
/// up once the queue has taken no waiting send of this process for `limit`:
/// while it drains at the interface's pace, a sender among a hundred may
/// wait longer than that for its turn.
class QueueWait {
 public:
  explicit QueueWait(std::chrono::nanoseconds limit = QUEUE_WAIT_LIMIT) : limit_(limit) {}

  /// Waits before the next try of the same send: false, without waiting,
  /// once the queue has taken nothing for the whole limit.
  bool wait();
  /// Whether the send had to wait at all.
  bool waited() const { return waits_ > 0; }
  /// Notes that the send went after waiting: the queue is draining.
  void went() const;

 private:
  std::chrono::nanoseconds limit_;
  std::chrono::steady_clock::time_point first_{};
  std::chrono::microseconds sleep_{0};
  int waits_ = 0;
};

/// What the tries of one send met.
struct SendWaits {
  /// It had to wait for room.
  bool waited = false;
  /// Tries that this host's interface queue turned away (ENOBUFS): each an
  /// entry that its queueing dropped and said so.
  std::int32_t refused = 0;
};

/// Tries `send` (its Status) until it goes, for as long as the queue is
/// full and draining, and once more after an earlier datagram's error: ok
/// when it went, else the failure with which it failed for good. `waits`
/// gathers what the tries met.
template <typename Send>
Status send_until_queued(Send&& send, SendWaits& waits,
                         std::chrono::nanoseconds limit = QUEUE_WAIT_LIMIT) {
  QueueWait wait(limit);
  bool retried = false;
  Status status;
  for (;;) {
    status = send();
    if (status.ok()) break;
    const int error = status.number();
    if (error == ENOBUFS) ++waits.refused;
    if (queue_was_full(error) && wait.wait()) continue;
    if (!earlier_error_reported(error) || retried) break;
    retried = true;
  }
  if (wait.waited()) {
    waits.waited = true;
    if (status.ok()) wait.went();
  }
  return status;
}

}  // namespace lumo
