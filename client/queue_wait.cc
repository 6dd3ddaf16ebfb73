#include "client/queue_wait.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace lumo {
namespace {

using Clock = std::chrono::steady_clock;

// The longest sleep between two tries; 0 only yields. A build option, so
// that the benchmark can weigh one wait against another.
#if !defined(LUMO_QUEUE_WAIT_LONGEST_MICROSECONDS)
#define LUMO_QUEUE_WAIT_LONGEST_MICROSECONDS 1000
#endif
constexpr std::chrono::microseconds LONGEST_SLEEP{LUMO_QUEUE_WAIT_LONGEST_MICROSECONDS};
constexpr std::chrono::microseconds FIRST_SLEEP{std::min<long>(20, LONGEST_SLEEP.count())};

// When a waiting send of this process last went: every sender shares this
// host's queues. Written only after a wait, so the senders that meet no full
// queue never touch it.
std::atomic<Clock::rep> last_went_after_waiting{0};

}  // namespace

bool QueueWait::wait() {
  using namespace std::chrono;
  const Clock::time_point now = Clock::now();
  if (waits_++ == 0) {
    first_ = now;
    // Most often another sender's datagrams leave the queue within a yield.
    std::this_thread::yield();
    return true;
  }
  const Clock::time_point drained{Clock::duration{last_went_after_waiting.load()}};
  if (now - std::max(first_, drained) >= limit_) return false;
  sleep_ = std::min(sleep_ == microseconds{0} ? FIRST_SLEEP : sleep_ * 2, LONGEST_SLEEP);
  if (sleep_ == microseconds{0}) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(sleep_);
  }
  return true;
}

void QueueWait::went() const {
  last_went_after_waiting.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace lumo
