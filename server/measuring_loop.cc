#include "server/measuring_loop.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "server/progress.h"

namespace lumo {

std::string other_hosts_note(const PhaseResult& result, bool only_announcer) {
  const std::string hosts =
      (result.other_hosts >= static_cast<std::int32_t>(MAX_OTHER_HOSTS) ? "at least " : "") +
      std::to_string(result.other_hosts) + (result.other_hosts == 1 ? " address" : " addresses");
  return "Note: " + std::to_string(result.from_other_hosts) + " test datagrams came from " + hosts +
         " other than the announcer's" +
         (only_announcer ? ", and were rejected\n" : ", and are counted\n");
}

ReadingPhase::ReadingPhase()
    : seen_(std::make_unique<std::bitset<MAX_PAIRS>>()),
      copied_(std::make_unique<std::bitset<MAX_PAIRS>>()) {}

namespace {

// Waits for the socket and reads up to `limit` times what is queued, unless
// datagrams that were read already wait in `stream`: whether one is pending
// now. The wait returns at once while datagrams are queued, and when a stop
// is requested.
bool wait_and_read(const UdpSocket& socket, DatagramStream& stream, int limit,
                   std::chrono::milliseconds timeout, int stop_fd) {
  if (stream.pending()) return true;
  return socket.wait_readable(timeout, stop_fd) == WaitResult::readable &&
         stream.read(socket, limit);
}

// Writes out what has been printed: false when the reader of the console has
// gone (a pipe without a reader), which stops the loop as a stop signal does.
bool flush_console(std::FILE* out) { return std::fflush(out) == 0 || errno != EPIPE; }

// The status line after a wait without a datagram: what has arrived, what is
// missing, and the most time until the report.
void show_progress(ProgressLine& progress, const PhaseResult& result, std::int32_t expected,
                   const LoopSettings& settings, const UdpSocket& socket,
                   std::optional<std::uint32_t> drops_before,
                   std::chrono::steady_clock::time_point last_read) {
  const std::int32_t left = expected - result.iterations;
  auto at_most = std::chrono::duration_cast<std::chrono::seconds>(settings.read_timeout * left);
  if (settings.idle) {
    const auto idle_left = std::chrono::duration_cast<std::chrono::seconds>(
        *settings.idle - (std::chrono::steady_clock::now() - last_read));
    at_most = std::min(at_most, std::max(idle_left, std::chrono::seconds{0}));
  }
  std::optional<std::uint32_t> drops = socket.dropped_datagrams();
  if (drops && drops_before) *drops -= *drops_before;
  const bool suggest_idle = !settings.idle && at_most > std::chrono::minutes{1};
  progress.update(result.received, expected, at_most, drops_before ? drops : std::nullopt,
                  suggest_idle);
}

}  // namespace

// Inlined into the loop below: it runs once per datagram.
[[gnu::always_inline]] inline ReadingPhase::Verdict ReadingPhase::judge(
    const std::uint8_t* bytes, long length, long size, Origin origin,
    const InitialMessage& announced, std::int32_t expected, bool only_announcer,
    PhaseResult& result) {
  if (!origin.allowed) {
    // As with copies: free for as many as the phase expects, so that a host
    // outside the list can neither change the counts nor hold the phase open.
    return {result.ignored++ >= expected, false};
  }
  const std::optional<TestMessage> message = check_test_message(length, bytes, announced);
  if (!message) {
    ++result.rejected;
    return {true, false};
  }
  if (origin.other) {
    ++result.from_other_hosts;
    if (only_announcer) {
      ++result.rejected;
      return {true, false};
    }
  }
  std::int32_t& highest = highest_[message->thread];
  if (message->packet < highest) {
    ++result.reordered;
  } else {
    highest = message->packet;
  }
  const std::size_t index = pair_index(message->thread, message->packet);
  auto pair = (*seen_)[index];
  if (pair) {
    (*copied_)[index] = true;
    // A copy of a datagram already counted neither counts nor takes the
    // place of one still to come, for up to `expected` copies.
    return {result.copies++ >= expected, false};
  }
  pair = true;
  ++result.received;
  result.accepted_bytes += size;
  result.datagram_size = std::max(result.datagram_size, static_cast<std::int32_t>(size));
  return {true, true};
}

void ReadingPhase::note_other_host(const SocketAddress& source, PhaseResult& result) {
  for (std::size_t i = 0; i < others_seen_; ++i) {
    if (same_host(others_[i], source)) return;
  }
  if (others_seen_ < MAX_OTHER_HOSTS) others_[others_seen_++] = source;
  result.other_hosts = static_cast<std::int32_t>(others_seen_);
}

PhaseResult ReadingPhase::run(const UdpSocket& socket, DatagramStream& stream,
                              const InitialMessage& announced, const LoopSettings& settings,
                              const volatile std::sig_atomic_t& stop,
                              const SocketAddress& announcer) {
  using Clock = std::chrono::steady_clock;
  const std::int32_t expected = announced.threads * announced.packets;
  seen_->reset();
  copied_->reset();
  others_seen_ = 0;
  PhaseResult result;
  Datagram datagram;
  ProgressLine progress(settings.progress);
  const std::optional<std::uint32_t> drops_before =
      settings.progress != nullptr ? socket.dropped_datagrams() : std::nullopt;
  std::fill(std::begin(highest_), std::end(highest_), -1);
  // The clock is read once per read, and only where the phase can idle or
  // records its times.
  const bool timed = settings.idle || settings.record_times;
  const Clock::time_point started = timed ? Clock::now() : Clock::time_point{};
  Clock::time_point last_read = started;
  // The first and last accepted datagram: when read, and when they arrived.
  Clock::time_point first_accepted_read{};
  Clock::time_point last_accepted_read{};
  std::chrono::nanoseconds first_arrival{};
  std::chrono::nanoseconds last_arrival{};
  while (result.iterations < expected) {
    if (stop) {
      result.stopped = true;
      break;
    }
    std::chrono::milliseconds timeout = settings.read_timeout;
    if (settings.idle && !stream.pending()) {
      const auto idle_left = *settings.idle - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  Clock::now() - last_read);
      if (idle_left <= std::chrono::milliseconds{0}) {
        result.idled = true;
        break;
      }
      timeout = std::min(timeout, idle_left);
    }
    // Each read holds at least one datagram, so reading no more often than
    // the phase has iterations left never reads a plain datagram beyond it;
    // the rest of a train stays in the stream for the waiting phase.
    const int reads = std::min(BatchReceiver::MAX_BATCH, expected - result.iterations);
    const bool was_pending = stream.pending();
    if (!wait_and_read(socket, stream, reads, timeout, settings.stop_fd)) {
      ++result.iterations;  // a timeout, a failed wait or a failed read
      ++result.timeouts;
      if (settings.progress != nullptr)
        show_progress(progress, result, expected, settings, socket, drops_before, last_read);
      continue;
    }
    if (timed && !was_pending) last_read = Clock::now();
    // The datagrams of this read counted anew, for the times and classes.
    std::int32_t counted = 0;
    // Where the read came from, set beside the announcer and the allow list
    // once per datagram or train.
    const auto origin_of = [&] {
      Origin origin;
      if (announcer.family() == AF_UNSPEC) return origin;
      const SocketAddress source = stream.source();
      origin.allowed = settings.allow.allows(source);
      origin.other = !same_host(source, announcer);
      if (origin.other && origin.allowed) note_other_host(source, result);
      return origin;
    };
    if (const DatagramStream::Train train = stream.train(); train.count > 0) {
      // A train of datagrams of the protocol's size is judged where it lies,
      // each datagram as the one-by-one path judges it.
      long judged = 0;
      const Origin origin = origin_of();
      while (judged < train.count && result.iterations < expected && !stop) {
        const Verdict verdict =
            judge(train.bytes + judged * DATAGRAM_SIZE, DATAGRAM_SIZE, DATAGRAM_SIZE, origin,
                  announced, expected, settings.only_announcer, result);
        ++judged;
        counted += verdict.counted ? 1 : 0;
        result.iterations += verdict.iteration ? 1 : 0;
      }
      stream.skip(judged);
    } else {
      const long length = stream.take(datagram);
      const Verdict verdict = judge(datagram.data(), length, stream.taken_size(), origin_of(),
                                    announced, expected, settings.only_announcer, result);
      counted = verdict.counted ? 1 : 0;
      result.iterations += verdict.iteration ? 1 : 0;
    }
    if (counted > 0) {
      if (const int tos = stream.traffic_class(); tos >= 0) {
        result.by_traffic_class[static_cast<std::size_t>(tos)] += counted;
      }
    }
    if (timed && counted > 0) {
      if (first_accepted_read == Clock::time_point{}) {
        first_accepted_read = last_read;
        first_arrival = stream.arrival();
      }
      last_accepted_read = last_read;
      last_arrival = stream.arrival();
    }
  }
  if (timed) {
    result.duration = Clock::now() - started;
    if (first_arrival.count() != 0 && last_arrival.count() != 0) {
      result.arrival = std::chrono::duration_cast<Clock::duration>(
          std::max(last_arrival - first_arrival, std::chrono::nanoseconds{0}));
    } else {
      result.arrival = last_accepted_read - first_accepted_read;
    }
  }
  return result;
}

void run_measuring_loop(UdpSocket& socket, const LoopSettings& settings,
                        const volatile std::sig_atomic_t& stop, std::FILE* out, std::FILE* err) {
  ReadingPhase phase;
  DatagramStream stream;
  Datagram announcement{};
  std::optional<std::uint32_t> drops_reported = socket.dropped_datagrams();
  // Announcements ignored since the last report.
  std::int32_t ignored = 0;
  while (!stop) {
    announcement.fill(0);
    std::fputs("Waiting ...\n", out);
    // Before a wait that blocks, what has been printed goes out, so that a
    // reader of a file or pipe sees it while the server waits; while
    // datagrams are queued the lines gather in the buffer.
    if (!stream.pending() &&
        socket.wait_readable(std::chrono::milliseconds{0}, settings.stop_fd) ==
            WaitResult::timeout &&
        !flush_console(out)) {
      break;
    }
    // What a phase left of a train is taken here first, one datagram per
    // round, as if it had been read here.
    if (!wait_and_read(socket, stream, 1, settings.wait_timeout, settings.stop_fd)) continue;
    const long length = stream.take(announcement);
    const std::optional<InitialMessage> announced = check_announcement(length, announcement);
    if (!announced) continue;
    // Noted before the phase reads over it.
    const SocketAddress announcer = stream.source();
    // An announcement from a host the allow list leaves out starts nothing.
    if (!settings.allow.allows(announcer)) {
      ++ignored;
      continue;
    }

    std::fputs("Reading ...\n", out);
    const PhaseResult result = phase.run(socket, stream, *announced, settings, stop, announcer);
    if (result.stopped || stop) break;
    std::fprintf(out, "Expected number of packets - %d\n", announced->threads * announced->packets);
    std::fprintf(out, "Received number of packets - %d\n", result.received);

    // The counts are what reached this program. What this host's full queue
    // dropped since the last report, while waiting for the announcement or
    // during the phase, got as far as this host and was lost here, not on
    // the path.
    const std::optional<std::uint32_t> drops = socket.dropped_datagrams();
    std::optional<std::uint32_t> since;
    if (drops && drops_reported) since = *drops - *drops_reported;
    drops_reported = drops;
    // The record beyond the counts is written before they are flushed: a
    // reader that waits for the counts finds it, and a console whose reader
    // has gone loses nothing but the console.
    const bool host_limited = since && *since != 0;
    const std::int64_t lost =
        static_cast<std::int64_t>(announced->threads) * announced->packets - result.received;
    if (settings.on_measured) {
      const LossPattern pattern = loss_pattern(
          announced->threads, announced->packets,
          [&](std::int32_t thread, std::int32_t packet) { return phase.arrived(thread, packet); },
          LOSS_MAP_COLUMNS,
          [&](std::int32_t thread, std::int32_t packet) { return phase.copied(thread, packet); });
      settings.on_measured(Measured{*announced, result, since, pattern, announcer, host_limited,
                                    host_drops(since.value_or(0), lost, socket.coalescing()),
                                    socket.local_port(), std::chrono::system_clock::now(),
                                    ignored + result.ignored});
    }
    ignored = 0;
    const bool console_read = flush_console(out);
    if (host_limited) {
      std::fputs(host_drops_note(*since, lost, socket.coalescing(), settings.queue_hint).c_str(),
                 err);
    }
    if (result.from_other_hosts > 0) {
      std::fputs(other_hosts_note(result, settings.only_announcer).c_str(), err);
    }
    if (!console_read) break;
  }
  socket.close();
  std::fputs("Finish\n", out);
  std::fflush(out);
}

}  // namespace lumo
