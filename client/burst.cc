#include "client/burst.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "client/queue_wait.h"
#include "common/error_text.h"
#include "common/thread.h"

namespace lumo {
namespace {

// The burst's settings and destination, written completely before the first
// sender starts and only read afterwards; each sender writes only its own
// report, which the main thread reads after waiting for it.
Measurement shared;
SenderReport reports[MAX_THREADS];
// Where each sender builds its datagrams, set aside before they start; a
// whole number of cache lines each.
std::vector<std::uint8_t> rooms;
std::size_t room_size = 0;

void run_sender(int index) {
  reports[index] = sender_thread(
      index, shared, FIRST_SEND_PATH,
      std::span<std::uint8_t>(rooms.data() + room_size * static_cast<std::size_t>(index),
                              train_bytes(shared.size)));
}

void add_unsent(BurstOutcome& outcome, long datagrams, int error) {
  if (datagrams == 0) return;
  outcome.unsent += datagrams;
  if (outcome.first_error == 0) outcome.first_error = error;
}

}  // namespace

BurstOutcome send_burst(const UdpSocket& announcer, const Measurement& measurement) {
  using Clock = std::chrono::steady_clock;
  BurstOutcome outcome;
  shared = measurement;
  const InitialMessage& counts = shared.initial_message;
  {
    const Datagram announcement = fill_announcement(counts);
    bool waited = false;
    const int error =
        !announcer.valid()
            ? EBADF
            : send_until_queued([&] { return announcer.send(announcement, shared.server_address); },
                                waited);
    add_unsent(outcome, error != 0 ? 1 : 0, error);
    if (waited) ++outcome.waited;
  }

  room_size = (train_bytes(shared.size) + 63) / 64 * 64;
  rooms.assign(room_size * static_cast<std::size_t>(counts.threads), 0);
  ThreadStart starts[MAX_THREADS] = {};
  ThreadId thread_ids[MAX_THREADS] = {};
  int start_errors[MAX_THREADS] = {};
  for (int i = 0; i < counts.threads; ++i) {
    reports[i] = {};
    starts[i] = {run_sender, i};
    thread_ids[i] = start_thread(starts[i], SENDER_STACK_SIZE, start_errors[i]);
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
      first = std::min(first, reports[i].started);
      last = std::max(last, reports[i].ended);
    }
  }
  if (last > first) outcome.send_time = last - first;
  return outcome;
}

void drain(const UdpSocket& socket) {
  std::uint8_t byte[1];
  while (socket.receive_bytes(byte, sizeof byte) >= 0 || errno == ECONNREFUSED) {
  }
}

void note_waits(const BurstOutcome& outcome, const std::string& name, std::FILE* err) {
  if (outcome.waited == 0) return;
  // Every datagram that this host's queue turned away went again once it
  // had room: none was lost here.
  std::fprintf(err,
               "%s: %ld sends waited for room in this host's full send queue: the burst left "
               "at the pace of this host's interface, and what lumorx counts as lost was lost "
               "beyond this host\n",
               name.c_str(), outcome.waited);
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
  std::fprintf(err, ": %s\n", error_text(outcome.first_error).c_str());
  return true;
}

}  // namespace lumo
