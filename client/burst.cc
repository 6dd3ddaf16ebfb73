#include "client/burst.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "client/queue_wait.h"
#include "common/delay_result.h"
#include "common/keyed_datagram.h"
#include "common/link_counters.h"
#include "common/result_message.h"
#include "common/thread.h"

namespace lumo {
namespace {

// What the senders of one burst share: its settings and destination,
// written completely before the first sender starts and only read
// afterwards, and a report and a room for each, which only that sender
// writes and the main thread reads after waiting for it.
struct SharedBurst {
  BurstPlan measurement;
  SenderReport reports[MAX_THREADS];
  // Where each sender builds its datagrams: a whole number of cache lines
  // each.
  std::uint8_t* rooms = nullptr;
  std::size_t room_size = 0;
};

void run_sender(void* context, int index) {
  auto& burst = *static_cast<SharedBurst*>(context);
  const BurstPlan& shared = burst.measurement;
  burst.reports[index] = sender_thread(
      index, shared, FIRST_SEND_PATH,
      std::span<std::uint8_t>(burst.rooms + burst.room_size * static_cast<std::size_t>(index),
                              train_bytes(shared.size)));
}

// The announcement of `plan`: its 24 bytes; as long as the result, with the
// burst's identity, where it waits for one; as long as the result with the
// queueing delay, and asking for it, where it hands over its send times;
// sealed where a key is shared.
std::vector<std::uint8_t> announcement_of(const BurstPlan& plan) {
  const InitialMessage& counts = plan.initial_message;
  if (plan.note_every_send) {
    return fill_delay_announcement(counts, plan.burst_identity.value_or(0), plan.key);
  }
  if (!plan.key.empty()) {
    const KeyedDatagram keyed =
        fill_keyed_announcement(counts, plan.burst_identity.value_or(0), plan.key);
    return {keyed.begin(), keyed.end()};
  }
  if (plan.burst_identity) {
    const IdentifiedAnnouncement identified =
        fill_identified_announcement(counts, *plan.burst_identity);
    return {identified.begin(), identified.end()};
  }
  const Datagram plain = fill_announcement(counts);
  return {plain.begin(), plain.end()};
}

void add_unsent(BurstOutcome& outcome, long datagrams, Status error) {
  if (datagrams == 0) return;
  outcome.unsent += datagrams;
  if (outcome.first_error.ok()) outcome.first_error = error;
}

// The counters of `device` once what this host queued there has left it,
// or after a second.
std::optional<LinkCounters> counters_once_left(int device) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::optional<LinkCounters> counters = read_link_counters(device);
  while (counters && counters->egress_backlog > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    counters = read_link_counters(device);
  }
  return counters;
}

}  // namespace

BurstOutcome run_burst(const UdpSocket& announcer, const BurstPlan& measurement,
                       SenderRooms& rooms) {
  using Clock = std::chrono::steady_clock;
  BurstOutcome outcome;
  // Kept off the stack: a hundred reports, and one burst's senders at a time.
  const auto burst = std::make_unique<SharedBurst>();
  burst->measurement = measurement;
  const BurstPlan& shared = burst->measurement;
  SenderReport* const reports = burst->reports;
  const InitialMessage& counts = shared.initial_message;
  const std::optional<LinkCounters> before =
      shared.route_device > 0 ? read_link_counters(shared.route_device) : std::nullopt;
  {
    const std::vector<std::uint8_t> announcement = announcement_of(shared);
    const std::uint8_t* bytes = announcement.data();
    const std::size_t size = announcement.size();
    SendWaits waits;
    const Status status =
        !announcer.valid()
            ? Status::failure(EBADF)
            : send_until_queued(
                  [&] { return announcer.send_bytes(bytes, size, shared.server_address); }, waits);
    add_unsent(outcome, status.ok() ? 0 : 1, status);
    if (waits.waited) ++outcome.waited;
    outcome.refused += waits.refused;
  }

  burst->room_size = (train_bytes(shared.size) + 63) / 64 * 64;
  rooms.bytes.assign(burst->room_size * static_cast<std::size_t>(counts.threads), 0);
  burst->rooms = rooms.bytes.data();
  ThreadStart starts[MAX_THREADS] = {};
  ThreadId thread_ids[MAX_THREADS] = {};
  Status start_errors[MAX_THREADS] = {};
  for (int i = 0; i < counts.threads; ++i) {
    reports[i] = {};
    starts[i] = {run_sender, burst.get(), i};
    const Result<ThreadId> started = start_thread(starts[i], SENDER_STACK_SIZE);
    thread_ids[i] = started.value_or(NO_THREAD);
    start_errors[i] = started.status();
  }
  for (int i = 0; i < counts.threads; ++i) wait_thread(thread_ids[i]);

  Clock::time_point first = Clock::time_point::max();
  Clock::time_point last = Clock::time_point::min();
  for (int i = 0; i < counts.threads; ++i) {
    if (thread_ids[i] == NO_THREAD) {
      ++outcome.threads_not_started;
      add_unsent(outcome, counts.packets, start_errors[i]);
    } else {
      add_unsent(outcome, reports[i].unsent, reports[i].first_error);
      outcome.waited += reports[i].waited;
      outcome.refused += reports[i].refused;
      first = std::min(first, reports[i].started);
      last = std::max(last, reports[i].ended);
      outcome.send_stamps.insert(outcome.send_stamps.end(), reports[i].send_stamps.begin(),
                                 reports[i].send_stamps.end());
      if (reports[i].clock == SendClock::user) outcome.clock = SendClock::user;
    }
  }
  if (last > first) outcome.send_time = last - first;
  if (last != Clock::time_point::min()) outcome.last_sent = last;
  if (before) {
    if (const std::optional<LinkCounters> after = counters_once_left(shared.route_device)) {
      outcome.host_counters_read = true;
      BurstSends sends;
      sends.datagrams = 1 + static_cast<std::int64_t>(counts.threads) * counts.packets;
      sends.accepted = sends.datagrams - outcome.unsent;
      sends.refused = outcome.refused;
      sends.datagrams_per_entry = FIRST_SEND_PATH == SendPath::trains && shared.segments_fit
                                      ? std::clamp(shared.train, 1, datagrams_per_call(shared.size))
                                      : 1;
      outcome.host_drops = sender_host_drops(*before, *after, sends);
    }
  }
  return outcome;
}

void drain(const UdpSocket& socket) {
  std::uint8_t byte[1];
  for (;;) {
    const Result<long> got = socket.receive_bytes(byte, sizeof byte);
    if (!got.ok() && got.status().number() != ECONNREFUSED) return;
  }
}

void note_sender_host(const BurstOutcome& outcome, const std::string& name, std::FILE* err) {
  if (outcome.host_drops)
    std::fputs(sender_host_drops_line(*outcome.host_drops, name).c_str(), err);
  if (outcome.waited == 0) return;
  std::fprintf(err,
               "%s: %ld sends waited for room in this host's full send queue: the burst left "
               "at the pace of this host's interface",
               name.c_str(), outcome.waited);
  // Every datagram that this host's queue turned away went again once it
  // had room; only where its counters show nothing else dropped was none
  // lost here.
  if (outcome.host_counters_read && !outcome.host_drops) {
    std::fputs(", and what lumorx counts as lost was lost beyond this host", err);
  }
  std::fputs("\n", err);
}

bool note_unsent(const BurstOutcome& outcome, const InitialMessage& counts, const std::string& name,
                 std::FILE* err) {
  if (outcome.unsent == 0) return false;
  const long total = 1 + static_cast<long>(counts.threads) * counts.packets;
  std::fprintf(err, "%s: %ld of %ld datagrams could not be sent", name.c_str(), outcome.unsent,
               total);
  if (outcome.threads_not_started > 0) {
    std::fprintf(err, ", %d of %d threads did not start", outcome.threads_not_started,
                 counts.threads);
  }
  std::fprintf(err, ": %s\n", outcome.first_error.text().c_str());
  return true;
}

}  // namespace lumo
