#include "server/measuring_loop.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/delay_result.h"
#include "common/keyed_datagram.h"
#include "common/result_message.h"
#include "server/destination_kind.h"
#include "server/group_queues.h"
#include "server/local_broadcasts.h"
#include "server/measurement_notes.h"
#include "server/queue_size.h"
#include "server/reader_group.h"
#include "server/times_pull.h"
#include "server/udp_counters.h"

namespace lumo {

namespace {

// Writes out what has been printed: false when the reader of the console has
// gone (a pipe without a reader), which stops the loop as a stop signal does.
bool flush_console(std::FILE* out) { return std::fflush(out) == 0 || errno != EPIPE; }

// The queue a phase was read with, how long after its announcement arrived
// the queue had that size, and what the sockets' queues had dropped then.
struct PhaseQueue {
  std::optional<int> bytes;
  std::optional<std::chrono::nanoseconds> sized_after;
  std::optional<std::uint64_t> dropped_when_sized;
};

// Asks for a queue of `bytes` for each of `sockets`; `timed`, the asks are
// one round, whose time is when every queue had its size.
void ask_for_queues(const QueueSizing& sizing, std::span<const UdpSocket> sockets, int bytes,
                    bool timed = false) {
  if (sizing.keeper == nullptr) return;
  for (const UdpSocket& socket : sockets) sizing.keeper->ask(socket, bytes, timed);
}

// What the phase's queue came to; then the waiting queue is asked for again.
PhaseQueue queue_after_phase(const QueueSizing& sizing, std::span<const UdpSocket> sockets,
                             std::chrono::nanoseconds announced_at) {
  PhaseQueue queue;
  if (sizing.keeper == nullptr) return queue;
  if (const std::optional<QueueKeeper::Granted> granted = sizing.keeper->granted()) {
    queue.bytes = granted->bytes;
    if (announced_at.count() != 0 && granted->timed_at.count() != 0) {
      queue.sized_after = granted->timed_at - announced_at;
    }
    queue.dropped_when_sized = granted->dropped_when_timed;
  }
  ask_for_queues(sizing, sockets, queue_ask(0, DATAGRAM_SIZE, sizing.charge));
  return queue;
}

void enable_destination_reads(std::span<const UdpSocket> sockets, bool on) {
  // Where the system tells no destination, a reply goes from the address it
  // picks.
  for (const UdpSocket& socket : sockets) (void)socket.enable_destination_reads(on);
}

// Of the readers whose streams hold a datagram, one whose next datagram is
// an announcement, else the first; -1 for none. Across sockets arrival
// order is lost: a burst's first datagrams may be read on one before its
// announcement on another, and stay for its phase.
int reader_to_take_from(ReaderGroup& group) {
  int first = -1;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (!group.stream(i).pending()) continue;
    if (first < 0) first = static_cast<int>(i);
    Datagram next{};
    const long length = group.stream(i).peek(next);
    if (check_announcement(std::min<long>(length, DATAGRAM_SIZE), next)) return static_cast<int>(i);
  }
  return first;
}

// The reader whose stream holds a datagram to take: one that a phase left
// there, else one read within `timeout` from a socket that became
// readable; -1 for none.
int reader_with_datagram(std::span<const UdpSocket> sockets, ReaderGroup& group,
                         std::chrono::milliseconds timeout, SocketHandle stop_fd) {
  if (sockets.size() == 1) {
    return group.stream(0).wait_and_read(sockets[0], 1, timeout, stop_fd) ? 0 : -1;
  }
  if (const int reader = reader_to_take_from(group); reader >= 0) return reader;
  if (wait_any_readable(sockets, timeout, stop_fd) < 0) return -1;
  for (std::size_t i = 0; i < sockets.size(); ++i) group.stream(i).read(sockets[i], 1);
  return reader_to_take_from(group);
}

// Whether every stream is empty and no socket holds a datagram.
bool nothing_queued(std::span<const UdpSocket> sockets, ReaderGroup& group, SocketHandle stop_fd) {
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (group.stream(i).pending()) return false;
  }
  // One socket is looked at through its stream, as its reads are made.
  if (sockets.size() == 1) {
    return group.stream(0).wait_readable(sockets[0], std::chrono::milliseconds{0}, stop_fd) ==
           WaitResult::timeout;
  }
  return wait_any_readable(sockets, std::chrono::milliseconds{0}, stop_fd) == NONE_READABLE;
}

// What the loop noted of an announcement before the phase read over it.
struct Announced {
  InitialMessage counts;
  SocketAddress announcer;
  SocketAddress announced_to;
  int arrival_device = 0;
  std::optional<std::uint64_t> burst;
  // It asks for the queueing delay in its result, and is as long as that
  // result; it offers its send times, and lumorx asks for them.
  bool delay_asked = false;
  bool send_times = false;
  // Its length in bytes.
  long size = 0;
};

// The announcements ignored since the last report, and of them those sent
// to a broadcast or multicast address and those without the key's hash.
struct Ignored {
  std::int32_t all = 0;
  std::int32_t not_unicast = 0;
  std::int32_t unauthenticated = 0;
};

// What a phase came to, with the queue it was read with and what this host
// dropped meanwhile.
struct AfterPhase {
  const PhaseResult& result;
  PhaseQueue queue;
  HostDropBooks::Since host;
  std::optional<BelowSocketDrops> below;
  std::optional<DelayFigures> delay;
};

// The queueing delay of the phase just read, where its announcement
// offered the send times: asked for on the socket it came in on, and
// joined to the arrivals the readers noted.
std::optional<DelayFigures> delay_of(const Announced& announced, const PhaseResult& result,
                                     const UdpSocket& socket, DatagramStream& stream,
                                     const ReaderGroup& group, const LoopSettings& settings,
                                     const StopFlag& stop) {
  if (!announced.send_times || result.received == 0) return std::nullopt;
  // What came from the announcer's host for this burst, at least: the
  // questions hold no more (a forged announcement buys nothing).
  const std::int64_t allowance =
      announced.size +
      std::int64_t{DATAGRAM_SIZE} * std::max(0, result.received - result.from_other_hosts);
  const PulledTimes pulled =
      pull_send_times(socket, stream,
                      {announced.announcer, announced.announced_to, *announced.burst,
                       announced.counts, settings.admission.key, allowance},
                      stop, settings.times.stop_fd);
  return delay_figures(pulled.stamps, group.arrivals(), pulled.total, pulled.received,
                       pulled.clock);
}

// The count lines of one measurement; its record, for the loop's consumer,
// before they are flushed (a reader that waits for the counts finds it, and
// a console whose reader has gone loses nothing but the console); then the
// notes on standard error. False where the console's reader has gone.
bool report_measurement(const Announced& announced, const AfterPhase& after, Ignored ignored,
                        ReaderGroup& group, const UdpSocket& socket, const LoopSettings& settings,
                        std::FILE* out, std::FILE* err) {
  const InitialMessage& counts = announced.counts;
  const PhaseResult& result = after.result;
  const std::optional<std::uint32_t>& since = after.host.entries;
  std::fprintf(out, "Expected number of packets - %d\n", counts.threads * counts.packets);
  std::fprintf(out, "Received number of packets - %d\n", result.received);
  const bool host_limited = (since && *since != 0) || (after.below && after.below->at_most() > 0);
  // The record of pairs only where an output may draw it.
  const bool wanted = static_cast<bool>(settings.report.on_measured);
  const Measured measured{
      .announced = counts,
      .result = result,
      .host_drops = since,
      .arrived = wanted ? group.arrived(counts.threads) : PairRecord{},
      .announcer = announced.announcer,
      .announced_to = announced.announced_to,
      .arrival_device = announced.arrival_device,
      .burst = announced.burst,
      .host_limited = host_limited,
      .host_dropped = host_drops(since.value_or(0), lost_of(counts, result), socket.coalescing()),
      .port = socket.local_port(),
      .when = std::chrono::system_clock::now(),
      .ignored = ignored.all + result.ignored,
      .below_socket = after.below,
      .queue_bytes = after.queue.bytes,
      .queue_sized_after = after.queue.sized_after,
      .copied = wanted ? group.copied(counts.threads) : PairRecord{},
      .dropped_before_queue_sized = after.host.before_sized,
      .memory_drops = after.host.memory,
      .coalescing = socket.coalescing(),
      .ignored_not_unicast = ignored.not_unicast,
      .ignored_unauthenticated =
          settings.admission.key.empty() ? std::nullopt : std::optional(ignored.unauthenticated),
      .delay_asked = announced.delay_asked,
      .queueing_delay = after.delay};
  if (settings.report.on_measured) settings.report.on_measured(measured);
  const bool console_read = flush_console(out);
  std::fputs(
      measurement_notes(measured, settings.queue.hint, settings.admission.only_announcer).c_str(),
      err);
  return console_read;
}

}  // namespace

void run_measuring_loop(UdpSocket& socket, const LoopSettings& settings, const StopFlag& stop,
                        std::FILE* out, std::FILE* err) {
  ReaderGroup group({&socket, 1});
  run_measuring_loop({&socket, 1}, group, settings, stop, out, err);
}

void run_measuring_loop(std::span<UdpSocket> readers, ReaderGroup& group,
                        const LoopSettings& settings, const StopFlag& stop, std::FILE* out,
                        std::FILE* err) {
  const std::span<const UdpSocket> sockets = readers;
  // The first socket answers and names the port.
  const UdpSocket& socket = sockets.front();
  Datagram announcement{};
  // The host's drops for want of the kernel's memory for UDP are read where
  // the socket's count is.
  HostDropBooks books(dropped_in(sockets), read_udp_memory_drops());
  // Announcements ignored since the last report, and of them those sent to
  // a broadcast or multicast address.
  Ignored ignored;
  // Whether an announcement without the key's hash has been told of.
  bool told_unauthenticated = false;
  // The host's counters below the socket where the last phase ended.
  BelowSocketSnapshot below_since = read_below_socket_everywhere();
  // Each announcement's destination is asked for while waiting, not while
  // a burst drains (a control message a read).
  enable_destination_reads(sockets, true);
  while (!stop) {
    announcement.fill(0);
    std::fputs("Waiting ...\n", out);
    // Before a wait that blocks, what has been printed goes out, so that a
    // reader of a file or pipe sees it while the server waits; while
    // datagrams are queued the lines gather in the buffer.
    if (nothing_queued(sockets, group, settings.times.stop_fd) && !flush_console(out)) break;
    // What a phase left of a train is taken here first, one datagram per
    // round, as if it had been read here.
    const int reader =
        reader_with_datagram(sockets, group, settings.times.wait_timeout, settings.times.stop_fd);
    if (reader < 0) continue;
    DatagramStream& stream = group.stream(static_cast<std::size_t>(reader));
    const long length = stream.take(announcement);
    const std::optional<InitialMessage> announced = check_announcement(length, announcement);
    if (!announced) continue;
    // Noted before the phase reads over it.
    const SocketAddress announcer = stream.source();
    const SocketAddress announced_to = stream.destination(sockets[reader].family());
    const int arrival_device = stream.arrival_device();
    const std::optional<std::uint64_t> burst =
        announcement_identity(stream.taken_bytes(), stream.taken_size());
    const bool delay_asked =
        burst &&
        (announcement_asks(stream.taken_bytes(), stream.taken_size()) & ASKS_SEND_TIMES) != 0 &&
        stream.taken_size() >= delay_result_size(!settings.admission.key.empty());
    const bool send_times = settings.report.asks_send_times && delay_asked;
    const long announcement_size = stream.taken_size();
    // An announcement from a host the allow list leaves out starts nothing,
    // nor does one sent to a broadcast or multicast address: it reached every
    // server on the link, and every socket of a group.
    if (!settings.admission.allow.allows(announcer)) {
      ++ignored.all;
      continue;
    }
    if (destination_kind(announced_to,
                         stream.destination_not_own() || is_local_broadcast(announced_to)) !=
        DestinationKind::unicast) {
      ++ignored.all;
      ++ignored.not_unicast;
      continue;
    }
    // With a key, only its holders start a measurement. The first one
    // without is told of (a lumotx without the key, most likely); the rest,
    // which anyone can send, are only counted.
    if (!settings.admission.key.empty() &&
        !keyed_announcement(stream.taken_bytes(), stream.taken_size(), settings.admission.key)) {
      ++ignored.all;
      ++ignored.unauthenticated;
      if (!told_unauthenticated) {
        told_unauthenticated = true;
        std::fprintf(err,
                     "Note: an announcement from %s without this key's hash was ignored "
                     "(lumotx needs the same --key-file); later ones are only counted in the "
                     "results\n",
                     announcer.host_text().c_str());
      }
      continue;
    }

    // The queue grows for the burst while the first datagrams queue up: the
    // ask goes first, and returns at once.
    const std::chrono::nanoseconds announced_at = stream.arrival();
    ask_for_burst(settings.queue, sockets, *announced, DATAGRAM_SIZE, true);
    // Read where the last phase ended (or at start-up), never per datagram;
    // a device that came since is read now.
    const BelowSocketReading below_before = reading_of(arrival_device, below_since);
    std::fputs("Reading ...\n", out);
    enable_destination_reads(sockets, false);
    const PhaseResult result = group.run(*announced, settings, stop, announcer, send_times);
    below_since = read_below_socket_everywhere();
    const std::optional<BelowSocketDrops> below =
        below_socket_drops(below_before, reading_of(arrival_device, below_since));
    enable_destination_reads(sockets, true);
    const PhaseQueue queue = queue_after_phase(settings.queue, sockets, announced_at);
    if (result.stopped || stop) break;
    const Announced noted{*announced, announcer,   announced_to, arrival_device,
                          burst,      delay_asked, send_times,   announcement_size};
    const std::optional<DelayFigures> delay =
        delay_of(noted, result, sockets[static_cast<std::size_t>(reader)],
                 group.stream(static_cast<std::size_t>(reader)), group, settings, stop);
    if (stop) break;
    // The counts are what reached this program. What this host's full queue
    // dropped since the last report, while waiting for the announcement or
    // during the phase, got as far as this host and was lost here, not on
    // the path.
    const AfterPhase after{
        result, queue,
        books.book(dropped_in(sockets), queue.dropped_when_sized, read_udp_memory_drops()), below,
        delay};
    const bool console_read =
        report_measurement(noted, after, ignored, group, socket, settings, out, err);
    ignored = {};
    if (!console_read) break;
  }
  for (UdpSocket& each : readers) each.close();
  std::fputs("Finish\n", out);
  std::fflush(out);
}
}  // namespace lumo
