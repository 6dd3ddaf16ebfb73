// Reads for a datagram stream from a script instead of a socket: each read
// is queued at a time of a virtual clock, which the stream's waits move on,
// so that a phase's timeouts, idle ends and times come out exactly.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "common/datagram.h"
#include "server/phase_clock.h"
#include "server/read_source.h"
#include "server/stop_flag.h"
#include "tests/support.h"

namespace lumo::testing {

/// A steady clock that only a script moves.
class VirtualClock final : public PhaseClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  /// The time since the script began.
  std::chrono::nanoseconds elapsed() const { return now_ - START; }
  void advance_to(std::chrono::nanoseconds since_start) {
    now_ = std::max(now_, START + since_start);
  }

 private:
  static constexpr std::chrono::steady_clock::time_point START{std::chrono::hours{1}};
  std::chrono::steady_clock::time_point now_ = START;
};

/// One read of the script: queued `at` its time from the script's start.
struct ScriptedRead {
  std::chrono::nanoseconds at{};
  std::vector<std::uint8_t> bytes;
  int segment_size = 0;
  SocketAddress source;
  std::chrono::nanoseconds arrival{};
  int traffic_class = -1;
};

/// One datagram, a coalesced train of datagrams, and one of one thread's
/// datagrams in packet order (`first` to `last`), as reads queued `at`.
inline ScriptedRead one_read(std::chrono::nanoseconds at, const Datagram& datagram) {
  ScriptedRead read;
  read.at = at;
  read.bytes.assign(datagram.begin(), datagram.end());
  return read;
}
inline ScriptedRead train_of(std::chrono::nanoseconds at, const std::vector<Datagram>& datagrams) {
  ScriptedRead read;
  read.at = at;
  read.segment_size = DATAGRAM_SIZE;
  for (const Datagram& datagram : datagrams) {
    read.bytes.insert(read.bytes.end(), datagram.begin(), datagram.end());
  }
  return read;
}
inline ScriptedRead train_read(std::chrono::nanoseconds at, std::int32_t thread, std::int32_t first,
                               std::int32_t last) {
  std::vector<Datagram> datagrams;
  for (std::int32_t packet = first; packet <= last; ++packet) {
    datagrams.push_back(test_datagram(thread, packet));
  }
  return train_of(at, datagrams);
}

class ScriptedReads final : public ReadSource {
 public:
  explicit ScriptedReads(VirtualClock& clock) : clock_(&clock) {}

  /// Queues `read` at its time; reads are added in the order of their times.
  void add(ScriptedRead read) {
    script_.push_back(std::move(read));
    played_all_->store(false, std::memory_order_release);
  }
  /// Sets `stop` as the `reads`th read is received, as a signal would
  /// between two batches.
  void stop_at_read(int reads, StopFlag& stop) {
    stop_after_ = reads;
    stop_ = &stop;
  }
  /// Sets `stop` at the first wait after the last read, as a signal
  /// would once the script has played, and ends that wait as a stop does.
  void stop_when_played(StopFlag& stop) { played_ = &stop; }
  /// Sets `stop` at the time `at`, as a signal would: a wait that nothing
  /// ends before then ends there, as a stop ends it.
  void stop_at(std::chrono::nanoseconds at, StopFlag& stop) {
    stop_time_ = at;
    timed_stop_ = &stop;
  }
  /// Holds every read back until `first` has handed out all of its own, so
  /// that the readers of a group, each on its thread and clock, meet their
  /// reads in a set order.
  void after(const ScriptedReads& first) { after_ = &first; }
  /// Each wait that finds nothing queued also takes `real` of real time, so
  /// that a reader on another thread keeps up with this script's clock.
  void pace(std::chrono::microseconds real) { pace_ = real; }
  /// Whether every read has been received; safe to ask from another thread.
  bool played() const { return played_all_->load(std::memory_order_acquire); }
  /// The reads not yet received, and the waits the stream made.
  std::size_t left() const { return script_.size(); }
  int waits() const { return waits_; }

  Result<int> receive(const UdpSocket& /*socket*/, int limit) override {
    batch_.clear();
    while (static_cast<int>(batch_.size()) < limit && queued()) {
      batch_.push_back(std::move(script_.front()));
      script_.pop_front();
      if (++received_ == stop_after_ && stop_ != nullptr) stop_->request();
    }
    played_all_->store(script_.empty(), std::memory_order_release);
    return static_cast<int>(batch_.size());
  }
  WaitResult wait_readable(const UdpSocket& /*socket*/, std::chrono::milliseconds timeout,
                           SocketHandle /*stop_fd*/) override {
    ++waits_;
    if (queued()) return WaitResult::readable;
    if (pace_.count() > 0) std::this_thread::sleep_for(pace_);
    if (held_back()) {
      clock_->advance_to(clock_->elapsed() + timeout);
      return WaitResult::timeout;
    }
    if (script_.empty() && played_ != nullptr) {
      played_->request();
      return WaitResult::failure;
    }
    const std::chrono::nanoseconds until = clock_->elapsed() + timeout;
    if (!script_.empty() && script_.front().at <= until) {
      clock_->advance_to(script_.front().at);
      return WaitResult::readable;
    }
    if (timed_stop_ != nullptr && stop_time_ <= until) {
      clock_->advance_to(stop_time_);
      timed_stop_->request();
      return WaitResult::failure;
    }
    clock_->advance_to(until);
    return WaitResult::timeout;
  }

  ReadView read(int index) const override {
    const ScriptedRead& read = batch_[static_cast<std::size_t>(index)];
    return {read.bytes.data(), static_cast<long>(read.bytes.size()), read.segment_size};
  }
  SocketAddress source(int index) const override {
    return batch_[static_cast<std::size_t>(index)].source;
  }
  SocketAddress destination(int /*index*/, int /*socket_family*/) const override { return {}; }
  int arrival_device(int /*index*/) const override { return 0; }
  bool destination_not_own(int /*index*/) const override { return false; }
  std::chrono::nanoseconds arrival(int index) const override {
    return batch_[static_cast<std::size_t>(index)].arrival;
  }
  int traffic_class(int index) const override {
    return batch_[static_cast<std::size_t>(index)].traffic_class;
  }

 private:
  bool held_back() const { return after_ != nullptr && !after_->played(); }
  bool queued() const {
    return !held_back() && !script_.empty() && script_.front().at <= clock_->elapsed();
  }

  VirtualClock* clock_;
  std::deque<ScriptedRead> script_;
  std::vector<ScriptedRead> batch_;
  int received_ = 0;
  int stop_after_ = 0;
  StopFlag* stop_ = nullptr;
  StopFlag* played_ = nullptr;
  std::chrono::nanoseconds stop_time_{};
  StopFlag* timed_stop_ = nullptr;
  int waits_ = 0;
  const ScriptedReads* after_ = nullptr;
  std::chrono::microseconds pace_{0};
  // On the heap, so that a script can be assigned afresh.
  std::unique_ptr<std::atomic<bool>> played_all_ = std::make_unique<std::atomic<bool>>(false);
};

}  // namespace lumo::testing
