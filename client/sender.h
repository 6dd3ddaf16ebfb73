// The sender threads of lumotx: each sends one thread's share of the burst.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/queue_wait.h"
#include "common/datagram.h"
#include "common/queueing_delay.h"
#include "common/socket_headers.h"
#include "common/times_message.h"
#include "common/udp_socket.h"

namespace lumo {

/// What a burst is to be, which every sender reads: the run's settings and
/// the server's address, both written completely before the first sender
/// starts. (lumorx's record of what arrived is a Measured.)
struct BurstPlan {
  InitialMessage initial_message;
  SocketAddress server_address;
  /// The bytes of every test datagram: the test message, then zeros.
  std::int32_t size = DATAGRAM_SIZE;
  /// The TOS byte or traffic class to send with, or -1 for the system's.
  int traffic_class = -1;
  /// The local address to send from (port 0), or none (AF_UNSPEC).
  SocketAddress source{};
  /// Whether a datagram of `size` fits the route's MTU, so that it can go
  /// as a segment of a train; one that does not goes as a datagram of its
  /// own, which the stack fragments.
  bool segments_fit = true;
  /// The MTU of the route to the server, or 0 where the system does not
  /// tell.
  int route_mtu = 0;
  /// The most datagrams handed to the stack a call (--train): 1 sends
  /// single datagrams, in batches of calls, as a wire carries them.
  int train = UDP_MAX_SEGMENTS;
  /// The burst's identity where it waits for its result: the announcement
  /// then carries it, as long as the result, and the result brings it back.
  std::optional<std::uint64_t> burst_identity = std::nullopt;
  /// The device the route to the server leaves by, or 0 where the system
  /// does not tell.
  int route_device = 0;
  /// The key shared with the server (--key-file), or none: the
  /// announcement, with an identity, and the result then carry its hash.
  std::span<const std::uint8_t> key{};
  /// Whether each sender notes the times of every call it makes, for the
  /// queueing delay of every datagram.
  bool note_every_send = false;
  /// With note_every_send, for a system that notes no call's times: each
  /// sender takes its own clock's time before each call instead (the
  /// program's clock, "user").
  bool user_clock = false;
};

/// Sets `socket` up as `measurement` asks: its traffic class and its local
/// address; fails with the system's reason where it refuses.
Status prepare_socket(UdpSocket& socket, const BurstPlan& measurement);

/// What went wrong in one sender.
struct SenderReport {
  /// Datagrams that could not be sent.
  std::int32_t unsent = 0;
  /// The system's reason for the first of them.
  Status first_error;
  /// Sends (a train, a batch or a datagram) that had to wait for room in
  /// this host's send queue before they went.
  std::int32_t waited = 0;
  /// Tries that this host's interface queue turned away, saying so: each a
  /// queue entry (a datagram or a train) that it dropped and that went
  /// again; a batch cut short counts as one (the system does not say why).
  std::int32_t refused = 0;
  /// When the first datagram left for the device and when the last did, as
  /// the system noted them; else when the first call that sent anything
  /// returned (its datagrams had then entered this host's queue, a train
  /// all at once) and just after the last call.
  std::chrono::steady_clock::time_point started{};
  std::chrono::steady_clock::time_point ended{};
  /// With BurstPlan::note_every_send, where the system noted them: when
  /// each call that went handed its datagrams to this host's queue, on the
  /// real-time clock, and how long they waited there; with
  /// BurstPlan::user_clock, when the program made each call that went.
  std::vector<SendStamp> send_stamps;
  SendClock clock = SendClock::kernel;
};

/// The most datagrams a sender hands the stack in one call.
inline constexpr int TRAIN_DATAGRAMS = UDP_MAX_SEGMENTS;

/// The most bytes of one train: the largest UDP datagram over IPv4.
inline constexpr int TRAIN_BYTES = MAX_DATAGRAM_SIZE;

/// The datagrams of `size` bytes that one call hands over: as many as a
/// train holds, at least one.
inline int datagrams_per_call(int size) {
  return std::max(1, std::min(TRAIN_DATAGRAMS, TRAIN_BYTES / size));
}

/// The bytes of one train of datagrams of `size` bytes: what a sender
/// builds its datagrams in.
inline std::size_t train_bytes(int size) {
  return static_cast<std::size_t>(size) * static_cast<std::size_t>(datagrams_per_call(size));
}

/// How a sender hands its datagrams to the stack, from the fastest: trains
/// of segments (one buffer of up to TRAIN_DATAGRAMS datagrams per call),
/// batches of single datagrams per call, or one datagram per call.
enum class SendPath { trains, batches, single };

/// The calls that hand a sender's datagrams to its server; the system's for
/// the real sender, a stand-in in tests. Datagrams lie back to back, `size`
/// bytes each, from `first`. Each call's failure carries the system's
/// reason.
class SendCalls {
 public:
  virtual ~SendCalls() = default;
  /// Turns the cutting of trains into segments of `size` bytes on (or off,
  /// with 0); fails where the system refuses it.
  virtual Status segment(int size) = 0;
  /// Sends `count` datagrams as one train: ok when all of them went.
  virtual Status send_train(const std::uint8_t* first, int size, int count) = 0;
  /// Sends `count` datagrams as a batch: how many went from the first on;
  /// fails when none did (ENOSYS: the system has no batches).
  virtual Result<int> send_batch(const std::uint8_t* first, int size, int count) = 0;
  /// Sends one datagram: ok when it went.
  virtual Status send_one(const std::uint8_t* datagram, int size) = 0;
  /// Told once, before the calls that hand over the burst's last datagrams
  /// (which may be the first): true where the system notes when they leave.
  /// A train is noted once, at its first datagram, so the burst's last
  /// datagram then goes on its own.
  virtual bool before_last_call() { return false; }
};

/// Sends the test datagrams of sender `index`, numbered 0 to packets - 1 in
/// that order, `size` bytes each, through `calls`, starting on path `first`. A path that the
/// system refuses before anything went on it gives way to the next one,
/// without loss, and so do trains whose segments no longer fit the route
/// (EMSGSIZE) at any point. A call that meets a full queue on this host goes again,
/// from the datagram that did not go, for up to `queue_wait_limit`.
/// Returns what could not be sent, and what waited. The datagrams are built
/// in `room` where it holds train_bytes(size), else in memory of its own.
/// A call hands over at most `most_a_call` datagrams (a train's, or a
/// batch's).
SenderReport send_burst(std::int32_t index, std::int32_t packets, std::int32_t size,
                        SendCalls& calls, SendPath first,
                        std::chrono::nanoseconds queue_wait_limit = QUEUE_WAIT_LIMIT,
                        std::span<std::uint8_t> room = {}, int most_a_call = TRAIN_DATAGRAMS);

/// The path a sender starts on: trains, or a lower one where the build asks
/// for it, to exercise the paths that other systems fall back to.
#if defined(LUMO_FIRST_SEND_PATH_SINGLE)
inline constexpr SendPath FIRST_SEND_PATH = SendPath::single;
#elif defined(LUMO_FIRST_SEND_PATH_BATCHES)
inline constexpr SendPath FIRST_SEND_PATH = SendPath::batches;
#else
inline constexpr SendPath FIRST_SEND_PATH = SendPath::trains;
#endif

/// Sends the test datagrams of sender `index`, numbered 0 to packets - 1,
/// unpaced, from a socket of its own, starting on path `first`, and reports
/// what it could not send. Where `room` holds train_bytes() of the size, the
/// thread builds its datagrams there: set aside before the threads start,
/// it spares each thread an allocation of its own, which costs a new
/// thread a memory arena of its own in the C library.
SenderReport sender_thread(std::int32_t index, const BurstPlan& measurement,
                           SendPath first = FIRST_SEND_PATH, std::span<std::uint8_t> room = {});

}  // namespace lumo
