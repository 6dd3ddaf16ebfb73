// What the measuring loop is run with: its timeouts, what ends its waits
// early, and the policies and consumers a server's options choose.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/socket_headers.h"
#include "server/allow_list.h"
#include "server/queue_keeper.h"

namespace lumo {

inline constexpr std::chrono::seconds WAIT_TIMEOUT_SECONDS{10};
inline constexpr std::chrono::seconds READ_TIMEOUT_SECONDS{1};

struct Measured;

/// How long the loop's waits last, and what ends them early.
struct LoopTimes {
  /// One wait for an announcement.
  std::chrono::milliseconds wait_timeout = WAIT_TIMEOUT_SECONDS;
  /// One wait during a reading phase.
  std::chrono::milliseconds read_timeout = READ_TIMEOUT_SECONDS;
  /// A descriptor that becomes readable when a stop is requested, or -1.
  SocketHandle stop_fd = NO_SOCKET;
  /// With a value, a reading phase that has read no datagram for this long
  /// ends; what it had left counts as not received.
  std::optional<std::chrono::milliseconds> idle = std::nullopt;
};

/// Whose datagrams a measurement takes.
struct Admission {
  /// Test datagrams from a host other than the announcer's are rejected,
  /// not counted.
  bool only_announcer = false;
  /// The hosts whose announcements and test datagrams are taken; what comes
  /// from any other is ignored. Empty: every host.
  AllowList allow = {};
  /// The key shared with lumotx (--key-file), or none: with one, only an
  /// announcement that carries its hash starts a measurement.
  std::span<const std::uint8_t> key = {};
};

/// How the receive queue is sized. Where `keeper` is set, the queue is
/// sized for each announced burst as the kernel charges `charge` bytes for
/// a 24-byte datagram (larger ones as the phase meets them), and for the
/// waiting queue after it.
struct QueueSizing {
  QueueKeeper* keeper = nullptr;
  long charge = 0;
  /// The pressure level of the host's memory for UDP, in bytes, which the
  /// queues of a group keep well below; 0 where it is not known.
  std::int64_t host_bytes = 0;
  /// How to lift the limit of this host's receive queue, for the note after
  /// a measurement that it dropped from; empty for none.
  std::string hint = {};
};

/// Who hears of a phase and of each measurement beyond the count lines.
struct Reporting {
  /// The terminal for the status line of a phase that waits, or nullptr.
  std::FILE* progress = nullptr;
  /// Whether a phase reads the clock at each read, for its times.
  bool record_times = false;
  /// Whether lumorx asks an announcer that offers them for its burst's
  /// send times, for the queueing delay (--reply: it may send to the
  /// announcer).
  bool asks_send_times = false;
  /// Called after the count lines of every measurement are printed and
  /// before they are flushed, for whoever records it beyond them.
  std::function<void(const Measured&)> on_measured = {};
};

/// What the measuring loop is run with.
struct LoopSettings {
  LoopTimes times = {};
  Admission admission = {};
  QueueSizing queue = {};
  Reporting report = {};
};

}  // namespace lumo
