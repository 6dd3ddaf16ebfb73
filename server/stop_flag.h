// The request to stop lumorx: set by a stop signal's handler (on Windows by
// the console's handler, on a thread of the system's), read by the loop and
// by every reader of a group, each on its own thread.
#pragma once

#include <atomic>

namespace lumo {

class StopFlag {
 public:
  /// Asks every reader to stop; safe in a signal handler.
  void request() noexcept { flag_.store(1, std::memory_order_release); }
  /// Whether a stop was asked for, as of now.
  bool requested() const noexcept { return flag_.load(std::memory_order_acquire) != 0; }
  explicit operator bool() const noexcept { return requested(); }
  /// Clears the request, for a test that runs the loop again; the server
  /// never clears it.
  void reset() noexcept { flag_.store(0, std::memory_order_release); }

 private:
  // A handler may store only to a lock-free atomic.
  static_assert(std::atomic<int>::is_always_lock_free);
  std::atomic<int> flag_{0};
};

}  // namespace lumo
