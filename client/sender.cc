#include "client/sender.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "client/call_notes.h"
#include "client/queue_wait.h"
#include "common/send_times.h"
#include "common/udp_socket.h"

namespace lumo {
namespace {

// The system's calls, on the thread's own unconnected socket.
class SocketSendCalls final : public SendCalls {
 public:
  /// With `timed`, the system notes when the datagrams of the first call
  /// that sent anything leave, and those of the last call; with `notes`,
  /// every call is noted there instead.
  SocketSendCalls(const UdpSocket& socket, const SocketAddress& to, bool timed, CallNotes* notes)
      : socket_(socket), to_(to), timed_(timed), notes_(notes) {}

  Status segment(int size) override { return socket_.set_segment_size(size); }
  Status send_train(const std::uint8_t* first, int size, int count) override {
    const auto bytes = static_cast<std::size_t>(size);
    return noted(keyed<Status>(first, count, false, [&](std::optional<std::uint32_t> key) {
      return key ? send_train_keyed(socket_, first, bytes, count, to_, *key)
                 : socket_.send_train(first, bytes, count, to_);
    }));
  }
  Result<int> send_batch(const std::uint8_t* first, int size, int count) override {
    const auto bytes = static_cast<std::size_t>(size);
    return noted(keyed<Result<int>>(first, count, true, [&](std::optional<std::uint32_t> key) {
      return key ? send_batch_keyed(socket_, first, bytes, count, to_, *key)
                 : socket_.send_batch(first, bytes, count, to_);
    }));
  }
  Status send_one(const std::uint8_t* datagram, int size) override {
    const auto bytes = static_cast<std::size_t>(size);
    return noted(keyed<Status>(datagram, 1, false, [&](std::optional<std::uint32_t> key) {
      return key ? send_keyed(socket_, datagram, bytes, to_, *key)
                 : socket_.send_bytes(datagram, bytes, to_);
    }));
  }
  bool before_last_call() override {
    if (notes_ != nullptr && notes_->system_keys()) {
      last_noted = true;
    } else if (timed_) {
      last_noted = note_send_times(socket_, true).ok();
    }
    return last_noted;
  }

  /// When the first call that sent anything returned: its datagrams then
  /// entered this host's queue, all at once for a train.
  std::chrono::steady_clock::time_point first_sent{};
  /// Whether the system notes the times of the last call's datagrams.
  bool last_noted = false;
  /// Whether the system notes the times of the first call's.
  bool timed() const { return timed_; }

 private:
  // A call sent something where it went (a batch: at least one).
  static bool sent_any(Status status) { return status.ok(); }
  static bool sent_any(const Result<int>& sent) { return sent.value_or(0) > 0; }

  // How many of a call's keys went: a batch's, one for each datagram sent.
  static std::int32_t went(Status status, int) { return status.ok() ? 1 : 0; }
  static std::int32_t went(const Result<int>& sent, int) { return sent.value_or(0); }

  // A call under its key in the notes, where they are kept: an error the
  // network reported, which the notes took from the socket, fails it
  // unsent, as the system would have.
  template <typename Outcome, typename Send>
  Outcome keyed(const std::uint8_t* first, int count, bool batch, Send&& send) {
    if (notes_ == nullptr) return send(std::optional<std::uint32_t>{});
    if (const int error = notes_->take_network_error(); error != 0) {
      return Outcome(Status::failure(error));
    }
    const std::optional<std::uint32_t> key =
        notes_->key_for(load_le32(first + SECOND_FIELD_OFFSET), count, batch);
    // The system takes the key only where it notes the times itself.
    Outcome outcome = send(notes_->system_keys() ? key : std::nullopt);
    notes_->after_call(key, batch ? count : 1, went(outcome, count));
    return outcome;
  }

  template <typename Outcome>
  Outcome noted(Outcome outcome) {
    if (sent_any(outcome) && first_sent == std::chrono::steady_clock::time_point{}) {
      first_sent = std::chrono::steady_clock::now();
      // The times of the calls between are not wanted; where the system
      // cannot stop noting them, they are read all the same, and the
      // earliest and the latest are those of the first and the last call.
      if (timed_ && !last_noted) (void)note_send_times(socket_, false);
    }
    return outcome;
  }

  const UdpSocket& socket_;
  const SocketAddress to_;
  const bool timed_;
  CallNotes* const notes_;
};

// The steady clock's time for `real`, a time on the real-time clock.
std::chrono::steady_clock::time_point steady_time(std::chrono::nanoseconds real) {
  const auto steady_now = std::chrono::steady_clock::now();
  const auto real_now = std::chrono::system_clock::now().time_since_epoch();
  return steady_now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(real_now) - real);
}

// When this sender's first datagram and its last left the host, on the
// steady clock, into `report`: the system's times where it noted them, else
// the return of the first call that sent anything and of the last call.
void note_span(SenderReport& report, const UdpSocket& socket, const SocketSendCalls& calls,
               std::int32_t packets, const CallNotes* notes) {
  report.ended = std::chrono::steady_clock::now();
  report.started =
      calls.first_sent == std::chrono::steady_clock::time_point{} ? report.ended : calls.first_sent;
  if (notes != nullptr) {
    if (const std::optional<std::int64_t> earliest = notes->log().earliest_sent()) {
      report.started = steady_time(std::chrono::nanoseconds{*earliest});
      // The last call's time is the latest only where every call's came.
      if (notes->log().complete()) {
        report.ended = steady_time(std::chrono::nanoseconds{*notes->log().latest_sent()});
      }
    }
    return;
  }
  const std::optional<NotedSendTimes> noted =
      calls.timed() ? noted_send_times(socket) : std::nullopt;
  if (!noted) return;
  report.started = steady_time(noted->earliest);
  // One time alone for several datagrams is the first call's: the last
  // call's were not noted after all.
  if (calls.last_noted && (noted->latest > noted->earliest || packets - report.unsent == 1)) {
    report.ended = steady_time(noted->latest);
  }
}

// Errors with which a system refuses to segment, rather than to send:
// an old kernel, a device or route that cannot, a train too long.
bool segmentation_refused(int error) {
  return error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

// A train whose datagrams do not fit the route's MTU is refused whole: a
// segment is never fragmented. Sent one by one, the stack fragments them.
bool segments_too_large(int error) { return error == EMSGSIZE; }

void count_unsent(SenderReport& report, std::int32_t datagrams, Status error) {
  if (report.unsent == 0) report.first_error = error;
  report.unsent += datagrams;
}

}  // namespace

SenderReport send_burst(std::int32_t index, std::int32_t packets, std::int32_t size,
                        SendCalls& calls, SendPath first, std::chrono::nanoseconds queue_wait_limit,
                        std::span<std::uint8_t> room, int most_a_call) {
  // The train is built once; between two calls only the packet numbers
  // change. Each datagram is the test message and then zeros.
  const int per_call = std::clamp(most_a_call, 1, datagrams_per_call(size));
  const auto stride = static_cast<std::size_t>(size);
  std::vector<std::uint8_t> own;
  if (room.size() < train_bytes(size)) {
    own.resize(train_bytes(size));
    room = own;
  }
  std::uint8_t* const bytes = room.data();
  std::fill_n(bytes, train_bytes(size), std::uint8_t{0});
  const Datagram message = fill_test_message(index);
  for (int i = 0; i < per_call; ++i) {
    std::copy(message.begin(), message.end(), bytes + stride * static_cast<std::size_t>(i));
  }
  const auto train = [&](int i) { return bytes + stride * static_cast<std::size_t>(i); };
  SenderReport report;
  SendPath path = first;
  if (path == SendPath::trains && !calls.segment(size).ok()) path = SendPath::batches;
  bool anything_tried = false;  // a path refused after that is a failure, not a fallback
  // Each call goes again, from the datagram that did not go, while this
  // host's queue is full (send_until_queued).
  const auto until_queued = [&](auto&& send) {
    SendWaits waits;
    const Status status = send_until_queued(send, waits, queue_wait_limit);
    if (waits.waited) ++report.waited;
    report.refused += waits.refused;
    return status;
  };

  std::optional<bool> last_noted;  // told before the last call: its datagrams noted
  for (std::int32_t next = 0; next < packets;) {
    int count = static_cast<int>(std::min<std::int32_t>(per_call, packets - next));
    const bool last = next + count == packets;
    if (last && !last_noted.has_value()) last_noted = calls.before_last_call();
    // A train is noted once, at its first datagram: where the system notes
    // the last call's, the burst's last datagram goes on its own, so that
    // its own leaving is noted.
    if (last && *last_noted && path == SendPath::trains && count > 1) --count;
    for (int i = 0; i < count; ++i) set_packet(train(i), next + i);
    switch (path) {
      case SendPath::trains:
        if (const Status status =
                until_queued([&] { return calls.send_train(train(0), size, count); });
            !status.ok()) {
          const int error = status.number();
          if ((!anything_tried && segmentation_refused(error)) || segments_too_large(error)) {
            // Off again; where it stays on, a datagram no longer than one
            // segment goes whole anyway.
            (void)calls.segment(0);
            path = SendPath::batches;
            continue;  // the same train again, on the next path
          }
          count_unsent(report, count, status);
        }
        break;
      case SendPath::batches:
        for (int done = 0; done < count;) {
          int sent = 0;
          const Status status = until_queued([&] {
            const Result<int> batch = calls.send_batch(train(done), size, count - done);
            sent = batch.value_or(0);
            // A batch that took nothing and said nothing waits, as for a full
            // queue, and goes again.
            return batch.ok() && sent == 0 ? Status::failure(EAGAIN) : batch.status();
          });
          if (status.number() == ENOSYS && !anything_tried) {
            path = SendPath::single;
            break;
          }
          anything_tried = true;
          if (status.ok()) {
            // A batch stops short only where the datagram after the last
            // it sent failed, and the system keeps that error to itself: as
            // likely as not this host's full queue turned it away, told the
            // kernel's counters so, and it goes again with the next batch.
            if (sent < count - done) ++report.refused;
            done += sent;
          } else {
            // The datagram the batch stopped at failed; the rest go on.
            count_unsent(report, 1, status);
            ++done;
          }
        }
        if (path == SendPath::single) continue;
        break;
      case SendPath::single:
        for (int i = 0; i < count; ++i) {
          if (const Status status = until_queued([&] { return calls.send_one(train(i), size); });
              !status.ok()) {
            count_unsent(report, 1, status);
          }
        }
        break;
    }
    anything_tried = true;
    next += count;
  }
  return report;
}

Status prepare_socket(UdpSocket& socket, const BurstPlan& measurement) {
  if (!socket.valid()) return socket.status();
  if (measurement.traffic_class >= 0) {
    if (const Status status = socket.set_traffic_class(measurement.traffic_class); !status.ok()) {
      return status;
    }
  }
  if (measurement.source.family() != AF_UNSPEC) return socket.bind_to(measurement.source);
  return {};
}

SenderReport sender_thread(std::int32_t index, const BurstPlan& measurement, SendPath first,
                           std::span<std::uint8_t> room) {
  const SocketAddress to = measurement.server_address;
  const std::int32_t packets = measurement.initial_message.packets;
  UdpSocket socket(to.family());
  if (const Status status = prepare_socket(socket, measurement); !status.ok()) {
    SenderReport failed;
    failed.unsent = packets;
    failed.first_error = status;
    return failed;
  }
  // Without it the system drops what this host's queue cannot take without
  // a word; with it the send fails, and goes again. Where the system cannot,
  // it drops them silently, and the host's counters tell.
  (void)socket.report_errors();
  // Every call's times, where asked for and the system notes them; else
  // only the first call's and the last's.
  std::optional<CallNotes> notes;
  if (measurement.note_every_send) notes.emplace(socket, to, packets, measurement.user_clock);
  CallNotes* const every = notes && notes->ready() ? &*notes : nullptr;
  // Where the program notes each call, the system may still note the first
  // call's times and the last's, for the burst's span.
  const bool system_notes = every != nullptr && every->system_keys();
  SocketSendCalls calls(socket, to, !system_notes && note_send_times(socket, true).ok(), every);
  // Single datagrams go in batches of calls: a train of one is no train.
  if (first == SendPath::trains && (!measurement.segments_fit || measurement.train <= 1)) {
    first = SendPath::batches;
  }
  // A batch of single datagrams holds as many as a train would.
  const int most_a_call = first == SendPath::trains ? measurement.train : TRAIN_DATAGRAMS;
  SenderReport report = send_burst(index, packets, measurement.size, calls, first, QUEUE_WAIT_LIMIT,
                                   room, most_a_call);
  if (every != nullptr) {
    every->finish();
    report.send_stamps = every->log().send_stamps(index);
    report.clock = every->clock();
  }
  note_span(report, socket, calls, packets, system_notes ? every : nullptr);
  return report;
}

}  // namespace lumo
