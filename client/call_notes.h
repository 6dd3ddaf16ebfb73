// A sender's notes of every call it makes: each keyed in its log, the
// system's times taken from the socket in batches as the burst goes, and at
// its end until every call that went has its device's time; where the
// system notes none, the program's clock before each call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/call_log.h"
#include "common/call_stamps.h"
#include "common/times_message.h"
#include "common/udp_socket.h"

namespace lumo {

class CallNotes {
 public:
  /// Notes on `socket`, which sends to `to`, for a sender of `packets`
  /// datagrams: the system's, where it notes each call under its key; with
  /// `user_clock` (for a system that does not), the program's clock before
  /// each call. ready() tells whether any are noted.
  CallNotes(const UdpSocket& socket, const SocketAddress& to, std::int32_t packets,
            bool user_clock = false);

  /// Whether each call's times are noted, and whether by the system (its
  /// calls then carry their keys to it) or by the program.
  bool ready() const { return ready_ || user_; }
  bool system_keys() const { return ready_; }
  SendClock clock() const { return user_ ? SendClock::user : SendClock::kernel; }

  /// The key for a call of `count` datagrams from `first_packet` at once,
  /// or, with `batch`, for the first of `count` single ones; none where the
  /// log is full (the system then notes no more).
  std::optional<std::uint32_t> key_for(std::int32_t first_packet, std::int32_t count, bool batch);
  /// After a call under `key` that took `keys` keys, of which `went` went.
  /// Every few keys the times noted so far are taken.
  void after_call(std::optional<std::uint32_t> key, std::int32_t keys, std::int32_t went);
  /// An error the network reported that a taking took from the socket's
  /// queue, once: the next send fails with it instead of sending.
  int take_network_error();

  /// Takes the last times, waiting while they come, until every call that
  /// went has its device's, or none came for `quiet`.
  void finish(std::chrono::milliseconds quiet = std::chrono::milliseconds(1000));

  const CallLog& log() const { return log_; }

 private:
  void take();

  const UdpSocket& socket_;
  bool ready_ = false;
  bool user_ = false;
  // With the program's clock: the time before the call in hand.
  std::int64_t before_call_ = 0;
  CallLog log_;
  std::vector<CallStamp> room_;
  int keys_since_taking_ = 0;
  int network_error_ = 0;
};

}  // namespace lumo
