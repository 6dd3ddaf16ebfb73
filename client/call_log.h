// A sender's log of its calls, each under the key it gave the system, and
// the times the system noted for them: when its host's queue took a call's
// datagrams and when the device did. Joined, they are the send times of the
// burst, one for each call that the device took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/call_stamps.h"
#include "common/queueing_delay.h"

namespace lumo {

class CallLog {
 public:
  /// A log of at most `most_calls` calls, room for `expected` set aside.
  CallLog(std::size_t most_calls, std::size_t expected);

  /// Notes a call that hands over `count` datagrams from `first_packet` at
  /// once (a train, or one datagram): the key to send it under, or none
  /// where the log is full.
  std::optional<std::uint32_t> note_call(std::int32_t first_packet, std::int32_t count);
  /// Notes a batch of `count` single datagrams from `first_packet`, each a
  /// call of its own, under consecutive keys: the first of them, or none
  /// where the log has no room for all.
  std::optional<std::uint32_t> note_batch(std::int32_t first_packet, std::int32_t count);
  /// Notes that the calls under `key` to `key` + `calls` - 1 handed their
  /// datagrams over.
  void went(std::uint32_t key, std::int32_t calls = 1);

  /// Adds what the system noted; a stamp under a key no call was given is
  /// passed over.
  void add(std::span<const CallStamp> stamps);

  /// The calls that went and have no device's time yet.
  std::int64_t waiting() const { return went_unsent_; }
  /// Whether every call that went has its device's time.
  bool complete() const { return went_unsent_ == 0; }

  /// One send stamp for each call that has a time: the time its datagrams
  /// entered the host's queue (else, where only the device's is known, that
  /// one), and how long they waited there (-1 where unknown).
  std::vector<SendStamp> send_stamps(std::int32_t thread) const;

  /// The earliest and the latest time a device took a call's datagrams, in
  /// nanoseconds of the real-time clock; none where none was noted.
  std::optional<std::int64_t> earliest_sent() const;
  std::optional<std::int64_t> latest_sent() const;

 private:
  struct Call {
    std::int32_t first_packet = 0;
    std::int32_t count = 0;
    std::int64_t scheduled = 0;  // 0: not noted
    std::int64_t sent = 0;
    bool went = false;
  };
  std::size_t most_calls_;
  std::vector<Call> calls_;
  // Calls that went and have no device's time yet.
  std::int64_t went_unsent_ = 0;
};

}  // namespace lumo
