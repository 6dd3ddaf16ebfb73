// The measuring loop of lumorx: wait for an announcement, read the datagrams
// it promises, report the counts, again and again until a stop is requested.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/datagram.h"
#include "common/result_message.h"
#include "common/udp_socket.h"
#include "server/allow_list.h"
#include "server/below_socket.h"
#include "server/datagram_stream.h"
#include "server/host_drops.h"
#include "server/loss_pattern.h"
#include "server/pair_set.h"
#include "server/queue_keeper.h"

namespace lumo {

inline constexpr std::chrono::seconds WAIT_TIMEOUT_SECONDS{10};
inline constexpr std::chrono::seconds READ_TIMEOUT_SECONDS{1};

/// The most hosts other than the announcer that a phase tells apart.
inline constexpr std::size_t MAX_OTHER_HOSTS = 16;

/// Every (thread, packet) pair that a measurement can hold.
inline constexpr std::size_t MAX_PAIRS = static_cast<std::size_t>(MAX_THREADS) * MAX_PACKETS;

/// The place of the pair (thread, packet) among MAX_PAIRS.
inline std::size_t pair_index(std::int32_t thread, std::int32_t packet) {
  return static_cast<std::size_t>(thread) * MAX_PACKETS + static_cast<std::size_t>(packet);
}

struct Measured;

/// The loop's timeouts and what ends its waits early.
struct LoopSettings {
  /// One wait for an announcement.
  std::chrono::milliseconds wait_timeout = WAIT_TIMEOUT_SECONDS;
  /// One wait during a reading phase.
  std::chrono::milliseconds read_timeout = READ_TIMEOUT_SECONDS;
  /// A descriptor that becomes readable when a stop is requested, or -1.
  SocketHandle stop_fd = NO_SOCKET;
  /// With a value, a reading phase that has read no datagram for this long
  /// ends; what it had left counts as not received.
  std::optional<std::chrono::milliseconds> idle = std::nullopt;
  /// The terminal for the status line of a phase that waits, or nullptr.
  std::FILE* progress = nullptr;
  /// Whether a phase reads the clock at each read, for its times.
  bool record_times = false;
  /// Called after the count lines of every measurement are printed and
  /// before they are flushed, for whoever records it beyond them; nothing is
  /// computed for it when it is empty.
  std::function<void(const Measured&)> on_measured = {};
  /// How to lift the limit of this host's receive queue, for the note after
  /// a measurement that it dropped from; empty for none.
  std::string queue_hint = {};
  /// Test datagrams from a host other than the announcer's are rejected,
  /// not counted.
  bool only_announcer = false;
  /// The hosts whose announcements and test datagrams are taken; what comes
  /// from any other is ignored. Empty: every host.
  AllowList allow = {};
  /// Where set, the receive queue is sized for each announced burst as the
  /// kernel charges `queue_charge` bytes for a 24-byte datagram (larger
  /// ones as the phase meets them), and for the waiting queue after it.
  QueueKeeper* queue = nullptr;
  long queue_charge = 0;
};

/// The outcome of one reading phase.
/// The counts that judging each datagram adds to; the reading phase keeps
/// them apart from the rest of its result while it runs.
struct DatagramTally {
  std::int32_t iterations = 0;
  /// Accepted test datagrams, each (thread, packet) pair counted once.
  std::int32_t received = 0;
  /// Accepted test datagrams whose pair had been counted already.
  std::int32_t copies = 0;
  /// Datagrams read that were not acceptable test datagrams.
  std::int32_t rejected = 0;
  /// Accepted datagrams whose packet number lay below the highest already
  /// seen from their thread.
  std::int32_t reordered = 0;
  /// The bytes of the accepted test datagrams counted in `received`, and
  /// the largest of them.
  std::int64_t accepted_bytes = 0;
  std::int32_t datagram_size = 0;
  /// Accepted test datagrams from a host other than the announcer's
  /// (counted, or rejected with only_announcer).
  std::int32_t from_other_hosts = 0;
  /// Datagrams from hosts the allow list leaves out, which counted for
  /// nothing and, like copies, took no iteration for up to threads x
  /// packets of them.
  std::int32_t ignored = 0;

  /// Counts `count` new test datagrams of `size` bytes, each taking its
  /// iteration.
  void count_received(std::int32_t count, std::int32_t size) {
    received += count;
    iterations += count;
    accepted_bytes += std::int64_t{count} * size;
    if (count > 0) datagram_size = std::max(datagram_size, size);
  }
};

struct PhaseResult : DatagramTally {
  /// Waits that timed out or failed, and reads that failed.
  std::int32_t timeouts = 0;
  /// The datagrams counted in `received` by the TOS byte or traffic class
  /// they arrived with, where the socket tells it.
  std::array<std::int32_t, 256> by_traffic_class{};
  /// How many hosts other than the announcer's sent accepted test
  /// datagrams (at most MAX_OTHER_HOSTS are told apart).
  std::int32_t other_hosts = 0;
  /// Where the loop records times: the whole phase, and from the arrival
  /// of its first accepted test datagram to that of its last (as the system
  /// noted them where the socket notes arrival times, else as read).
  std::chrono::steady_clock::duration duration{};
  std::chrono::steady_clock::duration arrival{};
  /// The phase ended early because a stop was requested.
  bool stopped = false;
  /// The phase ended early because nothing arrived for the idle time.
  bool idled = false;
};

/// A finished measurement, as the loop hands it to `on_measured`.
struct Measured {
  InitialMessage announced;
  const PhaseResult& result;
  /// This socket's drops since the previous report, where the system tells
  /// (a coalesced train counts once).
  std::optional<std::uint32_t> host_drops;
  const LossPattern& pattern;
  /// Where the announcement came from, the local address it was sent to
  /// and the device it came in by, where the system told them (an empty
  /// address, 0).
  SocketAddress announcer{};
  SocketAddress announced_to{};
  int arrival_device = 0;
  /// The burst's identity, where its announcement asked for a result (was
  /// at least as long as one).
  std::optional<std::uint64_t> burst{};
  /// This host's queue dropped something since the previous report, so the
  /// loss is not only the path's; what the dropped entries held.
  bool host_limited = false;
  HostDrops host_dropped{};
  /// The port it was measured on, and when it was reported.
  std::uint16_t port = 0;
  std::chrono::system_clock::time_point when{};
  /// Announcements and test datagrams from hosts the allow list leaves
  /// out, since the previous report.
  std::int32_t ignored = 0;
  /// What the host dropped below the socket during the phase, where its
  /// counters could be read.
  std::optional<BelowSocketDrops> below_socket{};
  /// The receive queue granted for the phase, where the loop sized it, and
  /// how long after the announcement's arrival it had that size (where
  /// arrival times are noted).
  std::optional<int> queue_bytes{};
  std::optional<std::chrono::nanoseconds> queue_sized_after{};
};

/// The note after the counts when test datagrams of `result` came from
/// hosts other than the announcer's.
std::string other_hosts_note(const PhaseResult& result, bool only_announcer);

/// One reading phase at a time: exactly threads x packets iterations, each
/// one datagram taken, or one wait that timed out or failed. A copy of a
/// pair already counted takes no iteration, for up to threads x packets
/// copies a phase; after that each copy takes one, so that copies cannot
/// hold a phase open. The record of pairs seen is set up once, not per phase
/// or datagram.
class ReadingPhase {
 public:
  ReadingPhase();

  /// Runs the phase that `announced` opened on `socket`, taking datagrams
  /// from `stream`; what the phase does not take stays there. `stop` is read
  /// before every iteration. Where the `announcer` is known, each read's
  /// source is set beside it and the allow list.
  PhaseResult run(const UdpSocket& socket, DatagramStream& stream, const InitialMessage& announced,
                  const LoopSettings& settings, const volatile std::sig_atomic_t& stop,
                  const SocketAddress& announcer = {});

  /// Whether the last phase counted the pair (thread, packet), and whether
  /// a copy of it came too.
  bool arrived(std::int32_t thread, std::int32_t packet) const {
    return seen_.contains(pair_index(thread, packet));
  }
  bool copied(std::int32_t thread, std::int32_t packet) const {
    return copied_.contains(pair_index(thread, packet));
  }

 private:
  // Where a read came from: a host the allow list takes, and the
  // announcer's or another.
  struct Origin {
    bool allowed = true;
    bool other = false;
  };
  // Judges the datagram of `size` bytes whose first `length` (at most
  // DATAGRAM_SIZE) are at `bytes`, from `origin`, and counts it in `tally`,
  // with the iteration it takes.
  void judge(const std::uint8_t* bytes, long length, long size, Origin origin,
             const InitialMessage& announced, std::int32_t expected, bool only_announcer,
             DatagramTally& tally);

  // Counts `message` as reordered where its packet lies below the highest
  // of its thread so far; else its packet is that thread's highest.
  void note_order(const TestMessage& message, DatagramTally& tally);

  // Counts the first of `count` DATAGRAM_SIZE-byte datagrams at `bytes`
  // that are new test datagrams of the phase, as judge() counts each, up
  // to the first that is not or a stop: how many it counted.
  long count_new(const std::uint8_t* bytes, long count, const InitialMessage& announced,
                 DatagramTally& tally, const volatile std::sig_atomic_t& stop);

  // Counts the `count` DATAGRAM_SIZE-byte datagrams at `bytes` as a whole
  // where they are one thread's test datagrams of the phase in packet
  // order, each new: the counts judge() would come to one by one. Returns
  // false, and counts nothing, otherwise.
  bool count_in_order(const std::uint8_t* bytes, long count, const InitialMessage& announced,
                      DatagramTally& tally);

  PairSet seen_{MAX_PAIRS};
  PairSet copied_{MAX_PAIRS};
  // The hosts other than the announcer seen in this phase.
  void note_other_host(const SocketAddress& source, PhaseResult& result);
  std::array<SocketAddress, MAX_OTHER_HOSTS> others_{};
  std::size_t others_seen_ = 0;
  // The highest packet number seen from each thread in this phase.
  std::int32_t highest_[MAX_THREADS];
};

/// Runs the waiting and reading phases on `socket` until `stop` is found set,
/// printing the phase lines and counts on `out` and notes on the host's own
/// drops (in the socket's queue, and below it, from the counters of the
/// device each announcement came in by and of the CPUs' backlogs, read at
/// the phase's start and end) on `err`; then closes the socket and prints "Finish". What has been
/// printed is flushed before every wait for an announcement that would
/// block, after the counts and after "Finish", never inside a phase. A
/// flush that finds the reader of `out` gone (EPIPE) stops the loop as a
/// stop signal does, once the measurement in hand is recorded.
void run_measuring_loop(UdpSocket& socket, const LoopSettings& settings,
                        const volatile std::sig_atomic_t& stop, std::FILE* out, std::FILE* err);

}  // namespace lumo
