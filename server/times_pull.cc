/*
 * Fetches the announcer's table of send times by question and answer over UDP. Each round scans
 * the table for entries that are due, asks within the window and the byte allowance, then reads
 * answers for a short slice of time. The first valid answer fixes the table's size; later ones
 * fill it in, add to the allowance and adjust the wait before a repeat. Whatever ends the loop,
 * the stamps gathered so far are returned.
 */
#include "server/times_pull.h"

#include <algorithm>
#include <optional>

namespace lumo {
namespace {

using Clock = std::chrono::steady_clock;

// One datagram of the table: not yet asked, asked (when, how often), or
// answered.
struct Wanted {
  int tries = 0;
  // Holds a real time only once tries is above 0, which is why the scan tests tries first.
  Clock::time_point asked{};
  bool answered = false;
};

bool from_announcer(const SocketAddress& source, const SocketAddress& announcer) {
  return same_host(source, announcer) && source.port() == announcer.port();
}

}  // namespace

std::int32_t most_times_datagrams(const InitialMessage& announced) {
  // The 1 covers a last datagram that is only partly filled. With 70 entries a datagram, 2 threads
  // of 150 packets give 2 * (2 + 1 + 8) = 22.
  const std::int64_t per_thread = announced.packets / TIMES_ENTRIES + 1 + 8;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(announced.threads * per_thread, std::int64_t{1} << 24));
}

PulledTimes pull_send_times(const UdpSocket& socket, DatagramStream& stream,
                            const TimesSource& from, const StopFlag& stop, SocketHandle stop_fd,
                            std::chrono::milliseconds limit) {
  PulledTimes pulled;
  const Clock::time_point until = Clock::now() + limit;
  const std::int32_t most = most_times_datagrams(from.announced);
  // The table's length is known from the first answer; until then only its
  // first datagram is asked for.
  std::vector<Wanted> wanted(1);
  std::optional<Clock::duration> round_trip;
  std::int64_t allowance = from.allowance;
  const auto ask = [&](std::int32_t index) {
    // Charged before sending and not given back if the send fails, so the total asked can only be
    // overestimated.
    allowance -= TIMES_SIZE;
    const TimesDatagram question = fill_times_request({from.burst, index, 1}, from.key);
    Wanted& each = wanted[static_cast<std::size_t>(index)];
    ++each.tries;
    each.asked = Clock::now();
    if (from.local.family() == AF_UNSPEC ||
        !socket.send_bytes_from(question.data(), question.size(), from.announcer, from.local)
             .ok()) {
      (void)socket.send_bytes(question.data(), question.size(), from.announcer);
    }
  };
  const auto wait_for_answer = [&]() -> Clock::duration {
    if (!round_trip) return TIMES_FIRST_WAIT;
    // The slowest measured round trip counts: 10 ms gives a wait of 30 ms, while 2 ms would give 6
    // and is raised to 20.
    return std::max<Clock::duration>(*round_trip * 3, TIMES_LEAST_WAIT);
  };
  while (!stop && Clock::now() < until) {
    // Asks what is due: not yet asked, or asked and not answered in time,
    // while fewer than the window wait and tries are left.
    const Clock::time_point now = Clock::now();
    int in_flight = 0;
    bool any_left = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      Wanted& each = wanted[i];
      if (each.answered) continue;
      // An entry on its last try still counts as waiting, so the loop stays for its answer before
      // giving up.
      const bool waiting = each.tries > 0 && now - each.asked < wait_for_answer();
      if (waiting) {
        ++in_flight;
        any_left = true;
        continue;
      }
      if (each.tries >= TIMES_TRIES || allowance < TIMES_SIZE) continue;
      any_left = true;
      // any_left is already set here, so a full window postpones this entry without ending the
      // loop.
      if (in_flight >= TIMES_WINDOW) continue;
      ask(static_cast<std::int32_t>(i));
      ++in_flight;
    }
    if (!any_left) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const auto slice = std::min<std::chrono::milliseconds>(
        left, std::chrono::duration_cast<std::chrono::milliseconds>(wait_for_answer()) / 2 +
                  std::chrono::milliseconds{1});
    if (!stream.wait_and_read(socket, TIMES_WINDOW, std::max(slice, std::chrono::milliseconds{1}),
                              stop_fd)) {
      continue;
    }
    while (stream.pending()) {
      Datagram head{};
      // Peeking comes before taking, so that an announcement is still in the stream when this
      // returns.
      const long seen = stream.peek(head);
      // The next announcement is the loop's.
      if (check_announcement(std::min<long>(seen, DATAGRAM_SIZE), head)) return pulled;
      (void)stream.take(head);
      if (!from_announcer(stream.source(), from.announcer)) continue;
      const std::optional<TimesMessage> message =
          check_times_message(stream.taken_size(), stream.taken_bytes(), from.burst,
                              from.announced.threads, from.announced.packets, most, from.key);
      if (!message || (pulled.total != 0 && message->total != pulled.total)) continue;
      if (pulled.total == 0) {
        pulled.total = message->total;
        pulled.clock = message->clock;
        wanted.resize(static_cast<std::size_t>(pulled.total));
      }
      Wanted& each = wanted[static_cast<std::size_t>(message->index)];
      // A repeated question can be answered twice; the second answer must not add stamps, received
      // or allowance again.
      if (each.answered) continue;
      each.answered = true;
      allowance += TIMES_SIZE;
      ++pulled.received;
      // After a repeat it is unclear which question was answered, so only entries asked once are
      // timed.
      if (each.tries == 1) {
        const Clock::duration took = Clock::now() - each.asked;
        round_trip = round_trip ? std::max(*round_trip, took) : took;
      }
      pulled.stamps.insert(pulled.stamps.end(), message->stamps.begin(), message->stamps.end());
    }
  }
  return pulled;
}

}  // namespace lumo
