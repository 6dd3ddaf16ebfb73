#include "server/reading_phase.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "server/progress.h"
#include "server/queue_size.h"

namespace lumo {

ReadingPhase::ReadingPhase(const PhaseClock& clock) : clock_(clock) {}

namespace {

// The status line after a wait without a datagram: what the phase has
// counted and taken so far, what is missing, and the most time until the
// report.
void show_progress(ProgressLine& progress, std::int32_t received, std::int32_t iterations,
                   std::int32_t expected, const LoopSettings& settings,
                   std::span<const UdpSocket> sockets, std::optional<std::uint32_t> drops_before,
                   std::chrono::steady_clock::time_point now,
                   std::chrono::steady_clock::time_point last_read) {
  const std::int32_t left = expected - iterations;
  auto at_most = std::chrono::duration_cast<std::chrono::seconds>(settings.read_timeout * left);
  if (settings.idle) {
    const auto idle_left = std::chrono::duration_cast<std::chrono::seconds>(
        *settings.idle - (now - last_read));
    at_most = std::min(at_most, std::max(idle_left, std::chrono::seconds{0}));
  }
  std::optional<std::uint32_t> drops = dropped_in(sockets);
  if (drops && drops_before) *drops -= *drops_before;
  const bool suggest_idle = !settings.idle && at_most > std::chrono::minutes{1};
  progress.update(received, expected, at_most, drops_before ? drops : std::nullopt, suggest_idle);
}
}  // namespace

// Inlined into the loop below, as judge() after it: each runs once per
// datagram.
[[gnu::always_inline]] inline void ReadingPhase::note_order(const TestMessage& message,
                                                            DatagramTally& tally) {
  std::int32_t& highest = highest_[message.thread];
  if (message.packet < highest) {
    ++tally.reordered;
  } else {
    highest = message.packet;
  }
}

[[gnu::always_inline]] inline void ReadingPhase::judge(const std::uint8_t* bytes, long length,
                                                       long size, Origin origin,
                                                       const InitialMessage& announced,
                                                       std::int32_t expected, bool only_announcer,
                                                       DatagramTally& tally) {
  if (!origin.allowed) {
    // As with copies: free for as many as the phase expects, so that a host
    // outside the list can neither change the counts nor hold the phase open.
    if (tally.ignored++ >= expected) ++tally.iterations;
    return;
  }
  TestMessage message;
  if (!check_test_message(length, bytes, announced, message) ||
      (origin.other && (++tally.from_other_hosts, only_announcer))) {
    ++tally.rejected;
    ++tally.iterations;
    return;
  }
  note_order(message, tally);
  const std::size_t index = pair_index(message.thread, message.packet);
  if (seen_.contains(index)) {
    copied_.insert(index);
    // A copy of a datagram already counted neither counts nor takes the
    // place of one still to come, for up to `expected` copies.
    if (tally.copies++ >= expected) ++tally.iterations;
    return;
  }
  seen_.insert(index);
  tally.count_received(1, static_cast<std::int32_t>(size));
}

// Inlined into the loop below: it runs once per datagram of a train.
[[gnu::always_inline]] inline long ReadingPhase::count_new(const std::uint8_t* bytes, long count,
                                                           const InitialMessage& announced,
                                                           DatagramTally& tally,
                                                           const volatile std::sig_atomic_t& stop) {
  long taken = 0;
  for (; taken < count && !stop; ++taken) {
    TestMessage message;
    if (!check_test_message(DATAGRAM_SIZE, bytes + taken * DATAGRAM_SIZE, announced, message)) {
      break;
    }
    const std::size_t index = pair_index(message.thread, message.packet);
    if (seen_.contains(index)) break;
    seen_.insert(index);
    note_order(message, tally);
  }
  tally.count_received(static_cast<std::int32_t>(taken), DATAGRAM_SIZE);
  return taken;
}

// Inlined into the loop below: it runs once per train.
[[gnu::always_inline]] inline bool ReadingPhase::count_in_order(const std::uint8_t* bytes,
                                                                long count,
                                                                const InitialMessage& announced,
                                                                DatagramTally& tally) {
  TestMessage first;
  if (count < 2 || !check_test_message(DATAGRAM_SIZE, bytes, announced, first)) return false;
  std::uint64_t text_head = 0;
  std::uint32_t text_tail = 0;
  std::memcpy(&text_head, TEST_MESSAGE_TEXT, sizeof text_head);
  std::memcpy(&text_tail, TEST_MESSAGE_TEXT + sizeof text_head, sizeof text_tail);
  // Every datagram after the first: the text, the first one's thread and
  // the next packet number, each compared by the bits in which it differs;
  // without a branch, so that the loop runs at the pace of the loads.
  std::uint64_t differences = 0;
  for (long k = 1; k < count; ++k) {
    const std::uint8_t* datagram = bytes + k * DATAGRAM_SIZE;
    std::uint64_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, datagram, sizeof head);
    std::memcpy(&tail, datagram + sizeof head, sizeof tail);
    const auto thread = static_cast<std::uint32_t>(load_le32(datagram + FIRST_FIELD_OFFSET));
    const auto packet = static_cast<std::uint32_t>(load_le32(datagram + SECOND_FIELD_OFFSET));
    differences |= (head ^ text_head) | (tail ^ text_tail) |
                   (thread ^ static_cast<std::uint32_t>(first.thread)) |
                   (packet ^ static_cast<std::uint32_t>(first.packet + k));
  }
  const bool in_order = differences == 0;
  const auto counted = static_cast<std::int32_t>(count);
  const std::int32_t last = first.packet + counted - 1;
  // In order and within the packets, each datagram is a test datagram of
  // the phase; counted whole only where each is new.
  if (!in_order || last >= announced.packets ||
      !seen_.insert_all_new(pair_index(first.thread, first.packet), count)) {
    return false;
  }
  // As judged one by one: those below the thread's highest packet so far
  // are reordered, and the highest is then the last one's.
  std::int32_t& highest = highest_[first.thread];
  tally.reordered += std::clamp(highest - first.packet, 0, counted);
  highest = std::max(highest, last);
  tally.count_received(counted, DATAGRAM_SIZE);
  return true;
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
                              const SocketAddress& announcer, PhaseShare* share,
                              std::size_t reader) {
  using Clock = std::chrono::steady_clock;
  const std::int32_t expected = announced.threads * announced.packets;
  const bool shared = share != nullptr;
  // The lead keeps the phase's time and its status line.
  const bool lead = !shared || reader == 0;
  const std::span<const UdpSocket> sockets =
      shared ? share->sockets() : std::span<const UdpSocket>(&socket, 1);
  seen_.clear();
  copied_.clear();
  others_seen_ = 0;
  PhaseResult result;
  // The counts of each datagram, apart from the result, so that the loop
  // keeps them in registers; the result takes them when the phase ends.
  DatagramTally tally;
  // Copied, so that no store of the loop can change them.
  const InitialMessage limits = announced;
  Datagram datagram;
  ProgressLine progress(lead ? settings.progress : nullptr);
  const std::optional<std::uint32_t> drops_before =
      lead && settings.progress != nullptr ? dropped_in(sockets) : std::nullopt;
  std::fill(std::begin(highest_), std::end(highest_), -1);
  // The clock is read once per read, and only where the phase can idle or
  // records its times, or keeps a group's time.
  const bool timed = settings.idle || settings.record_times || (shared && lead);
  const Clock::time_point started = timed ? clock_.now() : Clock::time_point{};
  // The last read (in a group, as far as the lead saw the group's reads),
  // and where the lead's next timeout is measured from.
  Clock::time_point last_read = started;
  Clock::time_point quiet_from = started;
  // This reader's reads, and the group's when the lead last looked.
  std::int64_t reads = 0;
  std::int64_t group_reads = 0;
  // The iterations the read being judged may take: alone, the phase's; in
  // a group, what this reader holds of the group's claims.
  std::int32_t reach = expected;
  std::int32_t held = 0;
  const auto publish = [&] {
    if (shared) share->publish(reader, tally.iterations, tally.received, reads, stream.pending());
  };
  // The first and last accepted datagram: when read, and when they arrived.
  Clock::time_point first_accepted_read{};
  Clock::time_point last_accepted_read{};
  std::chrono::nanoseconds first_arrival{};
  std::chrono::nanoseconds last_arrival{};
  // Whether the last read made as many reads as it asked for.
  bool batch_full = false;
  // In a group a reader reads no more often than it holds claims on the
  // group's iterations, one a read, so that the group, like one reader,
  // never reads a plain datagram beyond the phase; it claims once its
  // socket is readable (or the last batch was full), never while it waits,
  // and gives back the claims of reads it did not make.
  const auto read_in_group = [&](std::chrono::milliseconds timeout) {
    if (stream.pending()) return true;
    for (int look = batch_full ? 0 : 1; look < 2; ++look) {
      if (look == 1 &&
          stream.wait_readable(socket, timeout, settings.stop_fd) != WaitResult::readable) {
        return false;
      }
      held = share->claim(BatchReceiver::MAX_BATCH);
      if (held == 0) {
        // Every iteration left is another reader's to take.
        share->pause();
        return false;
      }
      if (stream.read(socket, held)) {
        share->release(held - stream.batch());
        held = stream.batch();
        return true;
      }
      share->release(held);
      held = 0;
    }
    return false;
  };
  // The datagrams the queue was last sized for are of this many bytes; in
  // a group the lead sizes every queue for the largest any reader met.
  std::int32_t sized_for = DATAGRAM_SIZE;
  std::int32_t group_sized_for = DATAGRAM_SIZE;
  while (shared || tally.iterations < reach) {
    if (stop) {
      result.stopped = true;
      break;
    }
    // A phase that another reader ended still judges what this one has
    // read: it left its socket, so no later look would find it.
    if (shared && share->over() && !stream.pending()) break;
    if (shared && !stream.pending() && share->iterations() >= expected) break;
    // In a group each wait is short, so that a phase another reader ended
    // is seen soon.
    std::chrono::milliseconds timeout =
        shared ? std::min(settings.read_timeout, SHARED_WAIT_SLICE) : settings.read_timeout;
    // Once the idle time is up, a look at the socket that finds nothing
    // ends the phase: a phase that was kept from running for that long
    // still reads what arrived meanwhile.
    bool idle_up = false;
    if (lead && settings.idle && !stream.pending()) {
      const auto idle_left = *settings.idle - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  clock_.now() - last_read);
      idle_up = idle_left <= std::chrono::milliseconds{0};
      timeout = std::clamp(idle_left, std::chrono::milliseconds{0}, timeout);
    }
    // Each read holds at least one datagram, so reading no more often than
    // the phase has iterations left never reads a plain datagram beyond it;
    // the rest of a train stays in the stream for the waiting phase.
    const int batch = std::min(BatchReceiver::MAX_BATCH, reach - tally.iterations);
    const bool was_pending = stream.pending();
    if (shared ? !read_in_group(timeout)
               : !stream.wait_and_read(socket, batch, timeout, settings.stop_fd, batch_full)) {
      batch_full = false;
      if (shared) {
        publish();
        // Only the lead counts the group's timeouts: one for each read
        // timeout in which no reader read anything.
        if (!lead) continue;
        const Clock::time_point now = clock_.now();
        if (const std::int64_t seen = share->reads(); seen != group_reads) {
          group_reads = seen;
          last_read = quiet_from = now;
          continue;
        }
        if (idle_up && !stop) {
          // Idle only where no socket of the group holds anything and no
          // reader is judging what it read.
          if (wait_any_readable(sockets, std::chrono::milliseconds{0}) == NONE_READABLE &&
              !share->others_pending(reader)) {
            result.idled = true;
            break;
          }
          last_read = quiet_from = now;
          continue;
        }
        if (now - quiet_from < settings.read_timeout) continue;
        quiet_from = now;
        if (share->claim(1) == 0) continue;
      } else if (idle_up && !stop) {
        result.idled = true;
        break;
      }
      ++tally.iterations;  // a timeout, a failed wait or a failed read
      ++result.timeouts;
      if (lead && settings.progress != nullptr) {
        show_progress(
            progress, shared ? share->received() : tally.received,
            shared ? tally.iterations + share->others_iterations(reader) : tally.iterations,
            expected, settings, sockets, drops_before, clock_.now(), last_read);
      }
      publish();
      continue;
    }
    if (!was_pending) {
      batch_full = stream.batch() == (shared ? BatchReceiver::MAX_BATCH : batch);
      ++reads;
      if (timed) last_read = quiet_from = clock_.now();
      // The group learns of a batch when it is read and when it is judged,
      // not of each datagram.
      publish();
    }
    const std::int32_t iterations_before = tally.iterations;
    if (shared) {
      // This read may take what is held beyond one for each read after it;
      // a train asks for more.
      const long wanted = std::max<long>(stream.train().count, 1);
      std::int32_t allowed = held - (stream.reads_left() - 1);
      if (allowed < wanted) {
        const std::int32_t more =
            share->claim(static_cast<std::int32_t>(std::min<long>(wanted - allowed, MAX_PAIRS)));
        held += more;
        allowed += more;
      }
      if (allowed <= 0) {
        // What is left of a train lies beyond what the group may take.
        if (share->iterations() >= expected) break;
        share->pause();
        continue;
      }
      reach = tally.iterations + allowed;
    }
    // The datagrams of this read counted anew, for the times and classes.
    const std::int32_t received_before = tally.received;
    // Where a read came from (the read in hand, or that of the datagram
    // taken last), set beside the announcer and the allow list once per
    // datagram or train.
    const auto origin_of = [&](bool in_hand) {
      Origin origin;
      if (announcer.family() == AF_UNSPEC) return origin;
      const SocketAddress source = in_hand ? stream.pending_source() : stream.source();
      origin.allowed = settings.allow.allows(source);
      origin.other = !same_host(source, announcer);
      if (origin.other && origin.allowed) note_other_host(source, result);
      return origin;
    };
    if (const DatagramStream::Train train = stream.train(); train.count > 0) {
      // Datagrams of the protocol's size are judged where they lie, with the
      // counts the one-by-one path gives: from the announcer, an in-order
      // train whole, or else the new test datagrams in a run; anything else
      // on its own.
      long judged = 0;
      const Origin origin = origin_of(true);
      const bool plain = origin.allowed && !origin.other;
      const long in_phase = std::min<long>(train.count, reach - tally.iterations);
      if (plain && count_in_order(train.bytes, in_phase, limits, tally)) judged = in_phase;
      for (;;) {
        if (plain) {
          judged += count_new(train.bytes + judged * DATAGRAM_SIZE,
                              std::min<long>(train.count - judged, reach - tally.iterations),
                              limits, tally, stop);
        }
        if (judged >= train.count || tally.iterations >= reach || stop) break;
        judge(train.bytes + judged * DATAGRAM_SIZE, DATAGRAM_SIZE, DATAGRAM_SIZE, origin, limits,
              expected, settings.only_announcer, tally);
        ++judged;
      }
      stream.skip(judged);
    } else {
      const long length = stream.take(datagram);
      judge(datagram.data(), length, stream.taken_size(), origin_of(false), limits, expected,
            settings.only_announcer, tally);
    }
    const std::int32_t counted = tally.received - received_before;
    // A burst of larger datagrams needs more room than its announcement
    // told of.
    if (tally.datagram_size > sized_for && settings.queue != nullptr) {
      sized_for = tally.datagram_size;
      if (shared) {
        share->note_size(sized_for);
      } else {
        settings.queue->ask(socket, queue_ask(expected, sized_for, settings.queue_charge));
      }
    }
    if (shared && lead && settings.queue != nullptr && share->largest_size() > group_sized_for) {
      group_sized_for = share->largest_size();
      for (const UdpSocket& each : sockets) {
        settings.queue->ask(each, queue_ask(expected, group_sized_for, settings.queue_charge));
      }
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
    held -= tally.iterations - iterations_before;
    // What copies left of the claims goes back with the batch.
    if (shared && !stream.pending()) {
      share->release(held);
      held = 0;
      publish();
    }
  }
  if (shared) {
    share->release(held);
    publish();
    share->end();
  }
  static_cast<DatagramTally&>(result) = tally;
  if (timed) {
    result.duration = clock_.now() - started;
    result.first_arrival = first_arrival;
    result.last_arrival = last_arrival;
    result.first_read = first_accepted_read;
    result.last_read = last_accepted_read;
    result.arrival = arrival_spread(result);
  }
  return result;
}
}  // namespace lumo
