// How a reading phase judges what it reads: each datagram, or a train where
// it lies, against the announcement, the allow list and the pairs already
// counted. Its members run once per datagram or train and are defined here
// to be inlined into the phase's loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/datagram.h"
#include "common/socket_address.h"
#include "server/arrival_log.h"
#include "server/datagram_stream.h"
#include "server/loop_settings.h"
#include "server/pair_set.h"
#include "server/phase_result.h"
#include "server/stop_flag.h"

namespace lumo {

/// The judge of one reader's phases. Its record of pairs seen is set up
/// once, not per phase or datagram.
class DatagramJudge {
 public:
  /// Before a phase: no pair counted or copied, no other host seen; with
  /// `note_arrivals`, the arrival of each of the `expected` datagrams it
  /// counts is noted.
  void begin(bool note_arrivals = false, std::int32_t expected = 0);

  /// Judges what `stream` holds of the read in hand, up to the iteration
  /// `reach`: a train where it lies, else one datagram taken into
  /// `datagram`. Where the `announcer` is known, each read's source is set
  /// beside it and the `admission`'s allow list.
  void judge_read(DatagramStream& stream, const InitialMessage& announced,
                  const Admission& admission, const SocketAddress& announcer, std::int32_t reach,
                  const StopFlag& stop, Datagram& datagram, DatagramTally& tally,
                  PhaseResult& result);

  /// The last phase's record of the pairs counted and copied, and of the
  /// hosts other than the announcer's.
  const PairSet& seen_pairs() const { return seen_; }
  const PairSet& copied_pairs() const { return copied_; }
  std::span<const SocketAddress> other_hosts() const { return {others_.data(), others_seen_}; }
  /// When each datagram the last phase counted arrived, where noted.
  const ArrivalLog& arrivals() const { return arrivals_; }

 private:
  // Where a read came from: a host the allow list takes, and the
  // announcer's or another.
  struct Origin {
    bool allowed = true;
    bool other = false;
  };
  // Judges the datagram of `size` bytes whose first `length` (at most
  // DATAGRAM_SIZE) are at `bytes`, from `origin`, and counts it in `tally`,
  // with the iteration it takes.
  void judge(const std::uint8_t* bytes, long length, long size, Origin origin,
             const InitialMessage& announced, std::int32_t expected, bool only_announcer,
             DatagramTally& tally);
  // Counts `message` as reordered where its packet lies below the highest
  // of its thread so far; else its packet is that thread's highest.
  void note_order(const TestMessage& message, DatagramTally& tally);
  // Counts the first of `count` DATAGRAM_SIZE-byte datagrams at `bytes`
  // that are new test datagrams of the phase, as judge() counts each, up
  // to the first that is not or a stop: how many it counted.
  long count_new(const std::uint8_t* bytes, long count, const InitialMessage& announced,
                 DatagramTally& tally, const StopFlag& stop);
  // Counts the `count` DATAGRAM_SIZE-byte datagrams at `bytes` as a whole
  // where they are one thread's test datagrams of the phase in packet
  // order, each new: the counts judge() would come to one by one. Returns
  // false, and counts nothing, otherwise.
  bool count_in_order(const std::uint8_t* bytes, long count, const InitialMessage& announced,
                      DatagramTally& tally);
  // The hosts other than the announcer seen in this phase.
  void note_other_host(const SocketAddress& source, PhaseResult& result);

  PairSet seen_{MAX_PAIRS};
  PairSet copied_{MAX_PAIRS};
  std::array<SocketAddress, MAX_OTHER_HOSTS> others_{};
  std::size_t others_seen_ = 0;
  // The highest packet number seen from each thread in this phase.
  std::int32_t highest_[MAX_THREADS];
  ArrivalLog arrivals_;
  // When the read being judged arrived, and its number, where arrivals are
  // noted.
  std::int64_t read_arrival_ = 0;
  std::uint32_t read_serial_ = 0;
};

inline void DatagramJudge::begin(bool note_arrivals, std::int32_t expected) {
  seen_.clear();
  copied_.clear();
  others_seen_ = 0;
  std::fill(std::begin(highest_), std::end(highest_), -1);
  arrivals_.begin(note_arrivals, static_cast<std::size_t>(std::max(expected, 0)));
}

inline void DatagramJudge::note_other_host(const SocketAddress& source, PhaseResult& result) {
  for (std::size_t i = 0; i < others_seen_; ++i) {
    if (same_host(others_[i], source)) return;
  }
  if (others_seen_ < MAX_OTHER_HOSTS) others_[others_seen_++] = source;
  result.other_hosts = static_cast<std::int32_t>(others_seen_);
}

[[gnu::always_inline]] inline void DatagramJudge::note_order(const TestMessage& message,
                                                             DatagramTally& tally) {
  std::int32_t& highest = highest_[message.thread];
  if (message.packet < highest) {
    ++tally.reordered;
  } else {
    highest = message.packet;
  }
}

[[gnu::always_inline]] inline void DatagramJudge::judge(const std::uint8_t* bytes, long length,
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
  if (arrivals_.on())
    arrivals_.note(message.thread, message.packet, 1, read_arrival_, read_serial_);
  tally.count_received(1, static_cast<std::int32_t>(size));
}

// Inlined into the loop: it runs once per datagram of a train.
[[gnu::always_inline]] inline long DatagramJudge::count_new(const std::uint8_t* bytes, long count,
                                                            const InitialMessage& announced,
                                                            DatagramTally& tally,
                                                            const StopFlag& stop) {
  long taken = 0;
  for (; taken < count && !stop; ++taken) {
    TestMessage message;
    if (!check_test_message(DATAGRAM_SIZE, bytes + taken * DATAGRAM_SIZE, announced, message)) {
      break;
    }
    const std::size_t index = pair_index(message.thread, message.packet);
    if (seen_.contains(index)) break;
    seen_.insert(index);
    if (arrivals_.on())
      arrivals_.note(message.thread, message.packet, 1, read_arrival_, read_serial_);
    note_order(message, tally);
  }
  tally.count_received(static_cast<std::int32_t>(taken), DATAGRAM_SIZE);
  return taken;
}

// Inlined into the loop: it runs once per train.
[[gnu::always_inline]] inline bool DatagramJudge::count_in_order(const std::uint8_t* bytes,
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
  if (arrivals_.on())
    arrivals_.note(first.thread, first.packet, count, read_arrival_, read_serial_);
  tally.count_received(counted, DATAGRAM_SIZE);
  return true;
}

// Inlined into the loop: it runs once per read.
[[gnu::always_inline]] inline void DatagramJudge::judge_read(
    DatagramStream& stream, const InitialMessage& announced, const Admission& admission,
    const SocketAddress& announcer, std::int32_t reach, const StopFlag& stop, Datagram& datagram,
    DatagramTally& tally, PhaseResult& result) {
  const std::int32_t expected = announced.threads * announced.packets;
  // Where a read came from (the read in hand, or that of the datagram taken
  // last), set beside the announcer and the allow list once per datagram
  // or train.
  const auto origin_of = [&](bool in_hand) __attribute__((always_inline)) {
    Origin origin;
    if (announcer.family() == AF_UNSPEC) return origin;
    const SocketAddress source = in_hand ? stream.pending_source() : stream.source();
    origin.allowed = admission.allow.allows(source);
    origin.other = !same_host(source, announcer);
    if (origin.other && origin.allowed) note_other_host(source, result);
    return origin;
  };
  const DatagramStream::Train train = stream.train();
  if (train.count == 0) {
    read_serial_ = stream.pending_serial();
    const long length = stream.take(datagram);
    if (arrivals_.on()) read_arrival_ = stream.arrival().count();
    judge(datagram.data(), length, stream.taken_size(), origin_of(false), announced, expected,
          admission.only_announcer, tally);
    return;
  }
  // Datagrams of the protocol's size are judged where they lie, with the
  // counts the one-by-one path gives: from the announcer, an in-order train
  // whole, or else the new test datagrams in a run; anything else on its
  // own.
  long judged = 0;
  if (arrivals_.on()) {
    read_serial_ = stream.pending_serial();
    read_arrival_ = stream.pending_arrival().count();
  }
  const Origin origin = origin_of(true);
  const bool plain = origin.allowed && !origin.other;
  const long in_phase = std::min<long>(train.count, reach - tally.iterations);
  if (plain && count_in_order(train.bytes, in_phase, announced, tally)) judged = in_phase;
  for (;;) {
    if (plain) {
      judged += count_new(train.bytes + judged * DATAGRAM_SIZE,
                          std::min<long>(train.count - judged, reach - tally.iterations), announced,
                          tally, stop);
    }
    if (judged >= train.count || tally.iterations >= reach || stop) break;
    judge(train.bytes + judged * DATAGRAM_SIZE, DATAGRAM_SIZE, DATAGRAM_SIZE, origin, announced,
          expected, admission.only_announcer, tally);
    ++judged;
  }
  stream.skip(judged);
}

}  // namespace lumo
