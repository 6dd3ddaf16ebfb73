#include "client/call_notes.h"

#include <thread>

namespace lumo {
namespace {

// Times are taken every so many keys: the socket's queue of them holds a
// few hundred (its receive buffer) and drops the rest. Each key leaves two,
// and a batch takes a key for each of its datagrams.
constexpr int KEYS_A_TAKING = 16;
constexpr std::size_t ROOM = 256;

std::int64_t real_time_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CallNotes::CallNotes(const UdpSocket& socket, const SocketAddress& to, std::int32_t packets,
                     bool user_clock)
    : socket_(socket),
      ready_(!user_clock && note_call_stamps(socket, to).ok()),
      user_(user_clock),
      // Room for every datagram as a call of its own, and for as many calls
      // again that a full queue turned away and that went again.
      log_(ready() ? 2 * static_cast<std::size_t>(packets) + 256 : 0,
           ready() ? static_cast<std::size_t>(packets) + 16 : 0),
      room_(ready_ ? ROOM : 0) {}

std::optional<std::uint32_t> CallNotes::key_for(std::int32_t first_packet, std::int32_t count,
                                                bool batch) {
  if (!ready()) return std::nullopt;
  std::optional<std::uint32_t> key =
      batch ? log_.note_batch(first_packet, count) : log_.note_call(first_packet, count);
  if (!key) {
    // A send without a key would be noted under the system's own count,
    // which names other calls' keys: the system notes no more.
    if (ready_) (void)stop_call_stamps(socket_);
    ready_ = false;
    user_ = false;
  }
  if (user_) before_call_ = real_time_now();
  return key;
}

void CallNotes::after_call(std::optional<std::uint32_t> key, std::int32_t keys, std::int32_t went) {
  if (!key) return;
  if (went > 0) log_.went(*key, went);
  if (user_) {
    // Each key that went has the time before its call: a batch's one for
    // each datagram that went, a train's or a datagram's its one.
    for (std::int32_t i = 0; i < went; ++i) {
      const CallStamp stamp{*key + static_cast<std::uint32_t>(i), StampKind::sent, before_call_};
      log_.add(std::span<const CallStamp>(&stamp, 1));
    }
    return;
  }
  keys_since_taking_ += keys;
  if (keys_since_taking_ >= KEYS_A_TAKING) take();
}

int CallNotes::take_network_error() {
  const int error = network_error_;
  network_error_ = 0;
  return error;
}

void CallNotes::take() {
  keys_since_taking_ = 0;
  for (;;) {
    const TakenStamps taken = take_call_stamps(socket_, room_);
    if (taken.network_error != 0 && network_error_ == 0) network_error_ = taken.network_error;
    log_.add(std::span<const CallStamp>(room_.data(), static_cast<std::size_t>(taken.count)));
    if (static_cast<std::size_t>(taken.count) < room_.size()) return;
  }
}

void CallNotes::finish(std::chrono::milliseconds quiet) {
  if (room_.empty() || !ready_) return;
  auto last_came = std::chrono::steady_clock::now();
  for (;;) {
    const std::int64_t waiting = log_.waiting();
    take();
    if (log_.complete()) return;
    const auto now = std::chrono::steady_clock::now();
    if (log_.waiting() < waiting) last_came = now;
    if (now - last_came >= quiet) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace lumo
