#include "client/call_log.h"

#include <algorithm>

namespace lumo {

CallLog::CallLog(std::size_t most_calls, std::size_t expected) : most_calls_(most_calls) {
  calls_.reserve(std::min(most_calls, expected));
}

std::optional<std::uint32_t> CallLog::note_call(std::int32_t first_packet, std::int32_t count) {
  if (calls_.size() >= most_calls_) return std::nullopt;
  calls_.push_back({first_packet, count});
  return static_cast<std::uint32_t>(calls_.size() - 1);
}

std::optional<std::uint32_t> CallLog::note_batch(std::int32_t first_packet, std::int32_t count) {
  if (count < 1 || calls_.size() + static_cast<std::size_t>(count) > most_calls_) {
    return std::nullopt;
  }
  const auto first_key = static_cast<std::uint32_t>(calls_.size());
  for (std::int32_t i = 0; i < count; ++i) calls_.push_back({first_packet + i, 1});
  return first_key;
}

void CallLog::went(std::uint32_t key, std::int32_t calls) {
  for (std::int32_t i = 0; i < calls; ++i) {
    const std::size_t at = std::size_t{key} + static_cast<std::size_t>(i);
    if (at >= calls_.size() || calls_[at].went) continue;
    calls_[at].went = true;
    // Its device's time may have come before the call was told it went.
    if (calls_[at].sent == 0) ++went_unsent_;
  }
}

void CallLog::add(std::span<const CallStamp> stamps) {
  for (const CallStamp& stamp : stamps) {
    if (stamp.key >= calls_.size()) continue;
    Call& call = calls_[stamp.key];
    if (stamp.kind == StampKind::scheduled) {
      call.scheduled = stamp.nanoseconds;
    } else if (call.sent == 0) {
      call.sent = stamp.nanoseconds;
      if (call.went) --went_unsent_;
    }
  }
}

std::vector<SendStamp> CallLog::send_stamps(std::int32_t thread) const {
  std::vector<SendStamp> stamps;
  for (const Call& call : calls_) {
    // A call that did not go may still have been noted by the queue that
    // turned it away; its datagrams went again under another key. Where a
    // call that went has only its queue's time, its device's was lost, and
    // the queue's stands for both.
    if (!call.went || (call.scheduled == 0 && call.sent == 0)) continue;
    const bool both = call.scheduled != 0 && call.sent != 0;
    stamps.push_back({thread, call.first_packet, call.count,
                      call.scheduled != 0 ? call.scheduled : call.sent,
                      both ? std::max<std::int64_t>(0, call.sent - call.scheduled) : -1});
  }
  return stamps;
}

std::optional<std::int64_t> CallLog::earliest_sent() const {
  std::optional<std::int64_t> earliest;
  for (const Call& call : calls_) {
    if (call.sent != 0 && (!earliest || call.sent < *earliest)) earliest = call.sent;
  }
  return earliest;
}

std::optional<std::int64_t> CallLog::latest_sent() const {
  std::optional<std::int64_t> latest;
  for (const Call& call : calls_) {
    if (call.sent != 0 && (!latest || call.sent > *latest)) latest = call.sent;
  }
  return latest;
}

}  // namespace lumo
