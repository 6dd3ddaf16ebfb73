// When each datagram a phase counted arrived, where its announcement asked
// for the queueing delay: one stamp per datagram, a coalesced train's all
// with the one time its read had. Kept only while asked for, never longer
// than the datagrams the phase expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/queueing_delay.h"

namespace lumo {

class ArrivalLog {
 public:
  /// Before a phase: notes arrivals (`on`) of at most `expected`
  /// datagrams, or none.
  void begin(bool on, std::size_t expected) {
    stamps_.clear();
    on_ = on;
    most_ = on ? expected : 0;
    if (on) stamps_.reserve(expected);
  }
  bool on() const { return on_; }

  /// `count` datagrams of `thread` from `first_packet`, counted from the
  /// read `read` (the stream's number of it), which arrived at
  /// `nanoseconds` on the real-time clock.
  void note(std::int32_t thread, std::int32_t first_packet, long count, std::int64_t nanoseconds,
            std::uint32_t read) {
    for (long i = 0; i < count && stamps_.size() < most_; ++i) {
      stamps_.push_back({thread, first_packet + static_cast<std::int32_t>(i), nanoseconds, read});
    }
  }

  std::span<const ArrivalStamp> stamps() const { return stamps_; }

 private:
  bool on_ = false;
  std::size_t most_ = 0;
  std::vector<ArrivalStamp> stamps_;
};

}  // namespace lumo
