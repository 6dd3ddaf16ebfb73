#include "server/phase_run.h"

#include <algorithm>

#include "server/group_queues.h"

namespace lumo {

PhaseRun::PhaseRun(const PhaseClock& clock, const UdpSocket& socket, DatagramStream& stream,
                   const InitialMessage& announced, const LoopSettings& settings, PhaseShare& share,
                   std::size_t reader)
    : clock_(clock),
      socket_(socket),
      stream_(stream),
      settings_(settings),
      share_(share),
      claims_(share),
      reader_(reader),
      announced_(announced),
      expected_(announced.threads * announced.packets),
      lead_(reader == 0),
      slice_(share.readers() > 1 ? std::min(settings.times.read_timeout, SHARED_WAIT_SLICE)
                                 : settings.times.read_timeout),
      timed_(settings.times.idle || settings.report.record_times || lead_),
      progress_(lead_ ? settings.report.progress : nullptr),
      drops_before_(lead_ && settings.report.progress != nullptr ? dropped_in(share.sockets())
                                                                 : std::nullopt) {
  const auto now = timed_ ? clock.now() : std::chrono::steady_clock::time_point{};
  watch_ = {now, now, now, now, 0, 0};
}

bool PhaseRun::done(const DatagramTally& tally) const {
  return !stream_.pending() && (share_.over() || all_taken(tally));
}

// Once the idle time is up, a look at the socket that finds nothing ends the
// phase, so that a phase that was kept from running for that long still
// reads what arrived meanwhile.
std::optional<std::chrono::milliseconds> PhaseRun::idle_time(const DatagramTally& tally) const {
  if (!no_burst(tally)) return settings_.times.idle;
  return std::min<std::chrono::milliseconds>(settings_.times.idle.value_or(NO_BURST_WAIT),
                                             NO_BURST_WAIT);
}

void PhaseRun::plan_wait(const DatagramTally& tally) {
  std::chrono::milliseconds whole = settings_.times.read_timeout;
  idle_up_ = false;
  const std::optional<std::chrono::milliseconds> idle = lead_ ? idle_time(tally) : std::nullopt;
  if (idle && !stream_.pending()) {
    const auto idle_left = *idle - std::chrono::duration_cast<std::chrono::milliseconds>(
                                       clock_.now() - watch_.idle_from);
    idle_up_ = idle_left <= std::chrono::milliseconds{0};
    whole = std::clamp(idle_left, std::chrono::milliseconds{0}, whole);
  }
  sliced_ = slice_ < whole;
  waited_ = std::min(whole, slice_);
}

// A reader reads no more often than it holds claims on the group's
// iterations, one a read, so that the group, like one reader, never reads a
// plain datagram beyond the phase; it claims once its socket is readable
// (or the last batch was full), never while it waits, and gives back the
// claims of reads it did not make.
PhaseRun::Look PhaseRun::look(const DatagramTally& tally) {
  if (stream_.pending()) return Look::read;
  plan_wait(tally);
  for (int attempt = batch_full_ ? 0 : 1; attempt < 2; ++attempt) {
    if (attempt == 1) {
      const WaitResult waited = stream_.wait_readable(socket_, waited_, settings_.times.stop_fd);
      if (waited == WaitResult::timeout) return Look::quiet;
      if (waited != WaitResult::readable) return Look::failed;
    }
    const std::int32_t asked = claims_.for_batch(BatchReceiver::MAX_BATCH);
    // Every iteration left is another reader's to take.
    if (asked == 0) return Look::nothing;
    if (stream_.read(socket_, asked)) {
      claims_.keep(stream_.batch());
      batch_full_ = stream_.batch() == asked;
      ++reads_;
      if (timed_) watch_.last_read = watch_.quiet_from = clock_.now();
      publish(tally);
      return Look::read;
    }
    claims_.give_back();
  }
  // The socket was readable, and the read found nothing.
  return Look::failed;
}

bool PhaseRun::others_idle() const {
  const std::span<const UdpSocket> others = share_.sockets().subspan(1);
  return (others.empty() ||
          wait_any_readable(others, std::chrono::milliseconds{0}) == NONE_READABLE) &&
         !share_.others_pending(reader_);
}

PhaseRun::Quiet PhaseRun::after_quiet(Look look, const DatagramTally& tally, const StopFlag& stop) {
  batch_full_ = false;
  if (look == Look::nothing) {
    PhaseShare::pause();
    return Quiet::again;
  }
  publish(tally);
  // Only the lead counts the group's timeouts: one for each read timeout in
  // which no reader read anything.
  if (!lead_) return Quiet::again;
  const auto now = timed_ ? clock_.now() : std::chrono::steady_clock::time_point{};
  if (const std::int64_t seen = share_.others_reads(reader_); seen != watch_.others_reads) {
    watch_.others_reads = seen;
    watch_.last_read = watch_.quiet_from = now;
    if (const std::int32_t counted = share_.others_received(reader_);
        counted != watch_.others_received) {
      watch_.others_received = counted;
      watch_.idle_from = now;
    }
    return Quiet::again;
  }
  if (idle_up_ && !stop) {
    // Idle only where no socket of the group holds anything and no reader
    // is judging what it read.
    if (others_idle()) return Quiet::idle;
    watch_.last_read = watch_.quiet_from = watch_.idle_from = now;
    return Quiet::again;
  }
  // A wait that ran its whole time (the read timeout, or what was left of
  // the idle time) takes an iteration, as does a failed wait or read; the
  // slices of a group's waits take one once they add up to a read timeout.
  if (look != Look::failed && sliced_ && now - watch_.quiet_from < settings_.times.read_timeout) {
    return Quiet::again;
  }
  watch_.quiet_from = now;
  return share_.claim(1) == 0 ? Quiet::again : Quiet::timeout;
}

// The status line after a wait without a datagram: what the phase has
// counted and taken so far, what is missing, and the most time until the
// report.
void PhaseRun::show_progress(std::int32_t received, std::int32_t iterations) {
  const std::int32_t left = expected_ - iterations;
  auto at_most =
      std::chrono::duration_cast<std::chrono::seconds>(settings_.times.read_timeout * left);
  if (settings_.times.idle) {
    const auto idle_left = std::chrono::duration_cast<std::chrono::seconds>(
        *settings_.times.idle - (clock_.now() - watch_.idle_from));
    at_most = std::min(at_most, std::max(idle_left, std::chrono::seconds{0}));
  }
  std::optional<std::uint32_t> drops = dropped_in(share_.sockets());
  if (drops && drops_before_) *drops -= *drops_before_;
  const bool suggest_idle = !settings_.times.idle && at_most > std::chrono::minutes{1};
  progress_.update(received, expected_, at_most, drops_before_ ? drops : std::nullopt,
                   suggest_idle);
}

void PhaseRun::count_timeout(DatagramTally& tally, PhaseResult& result) {
  ++tally.iterations;
  ++result.timeouts;
  if (lead_ && settings_.report.progress != nullptr) {
    show_progress(share_.others_received(reader_) + tally.received,
                  share_.others_iterations(reader_) + tally.iterations);
  }
  publish(tally);
}

// A burst of larger datagrams needs more room than its announcement told
// of: the reader tells the group, and the lead asks for every socket.
void PhaseRun::size_queue(std::int32_t datagram_size) {
  if (datagram_size > sized_for_) {
    sized_for_ = datagram_size;
    share_.note_size(sized_for_);
  }
  if (lead_ && share_.largest_size() > group_sized_for_) {
    group_sized_for_ = share_.largest_size();
    ask_for_burst(settings_.queue, share_.sockets(), announced_, group_sized_for_, false);
  }
}

void PhaseRun::after_read(const DatagramTally& tally, std::int32_t counted,
                          std::int32_t iterations_before, PhaseResult& result) {
  if (settings_.queue.keeper != nullptr) size_queue(tally.datagram_size);
  if (counted > 0) {
    watch_.idle_from = watch_.last_read;
    if (const int tos = stream_.traffic_class(); tos >= 0) {
      result.by_traffic_class[static_cast<std::size_t>(tos)] += counted;
    }
    if (timed_) {
      if (accepted_.first_read == std::chrono::steady_clock::time_point{}) {
        accepted_.first_read = watch_.last_read;
        accepted_.first_arrival = stream_.arrival();
      }
      accepted_.last_read = watch_.last_read;
      accepted_.last_arrival = stream_.arrival();
    }
  }
  claims_.took(tally.iterations - iterations_before);
  if (!stream_.pending()) {
    claims_.give_back();
    publish(tally);
  }
}

PhaseResult PhaseRun::finish(const DatagramTally& tally, PhaseResult& result) {
  claims_.give_back();
  publish(tally);
  share_.end();
  static_cast<DatagramTally&>(result) = tally;
  if (timed_) {
    result.duration = clock_.now() - watch_.started;
    result.first_arrival = accepted_.first_arrival;
    result.last_arrival = accepted_.last_arrival;
    result.first_read = accepted_.first_read;
    result.last_read = accepted_.last_read;
    result.arrival = arrival_spread(result);
  }
  return result;
}

}  // namespace lumo
