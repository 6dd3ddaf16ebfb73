// The stack as a sender's send loop meets it, as a script: which calls it
// refuses, and what went (client/sender.h's SendCalls), for the loop's
// tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/sender.h"

namespace lumo::testing {

// The stack as a script: which calls it refuses, and what went.
class ScriptedCalls final : public SendCalls {
 public:
  bool refuse_segments = false;            // segmentation refused when it is turned on
  int first_train_error = 0;               // the first train fails with this
  std::map<int, int> failing_trains;       // numbers of train calls, and the error they fail with
  bool no_batches = false;                 // the system has no batch sends
  int batch_limit = TRAIN_DATAGRAMS;       // a batch sends at most this many
  std::set<std::int32_t> failing_packets;  // sends of these fail: EPERM, later ones EACCES
  // Sends that would take one of these packets meet a full queue (ENOBUFS)
  // this many times (-1: always), or the error of an earlier datagram.
  std::set<std::int32_t> full_queue_packets;
  int full_queue_times = 0;
  std::set<std::int32_t> earlier_error_packets;
  int earlier_error_times = 1;

  std::vector<std::int32_t> went;  // packet numbers, in the order they went
  std::string calls;               // t<count> b<count> o s+ s-
  std::string before_last;         // the calls made before the last was told
  bool note_each_last = false;     // the system notes the last call's datagrams
  int size = DATAGRAM_SIZE;        // the bytes of each datagram sent

  Status segment(int segment_size) override {
    const bool on = segment_size != 0;
    EXPECT_TRUE(!on || segment_size == size);
    calls += on ? "s+ " : "s- ";
    segmenting_ = on && !refuse_segments;
    return on && refuse_segments ? Status::failure(ENOPROTOOPT) : Status();
  }
  Status send_train(const std::uint8_t* first, int bytes, int count) override {
    EXPECT_EQ(size, bytes);
    calls += "t" + std::to_string(count) + " ";
    const int number = trains_++;
    if (!segmenting_) return Status::failure(EIO);
    if (number == 0 && first_train_error != 0) return Status::failure(first_train_error);
    if (failing_trains.contains(number)) return Status::failure(failing_trains.at(number));
    for (int i = 0; i < count; ++i) {
      if (const Status hold = held(at(first, i)); !hold.ok()) return hold;
    }
    for (int i = 0; i < count; ++i) take(at(first, i));
    return {};
  }
  Result<int> send_batch(const std::uint8_t* first, int bytes, int count) override {
    EXPECT_EQ(size, bytes);
    calls += "b" + std::to_string(count) + " ";
    if (no_batches) return Status::failure(ENOSYS);
    const int limit = std::min(count, batch_limit);
    for (int i = 0; i < limit; ++i) {
      // A batch stops before a datagram that fails; only a batch that sent
      // nothing reports the error.
      if (const Status hold = held(at(first, i)); !hold.ok()) {
        return i > 0 ? Result<int>(i) : Result<int>(hold);
      }
      if (failing(at(first, i))) return i > 0 ? Result<int>(i) : Result<int>(report_failure());
      take(at(first, i));
    }
    return limit;
  }
  Status send_one(const std::uint8_t* datagram, int bytes) override {
    EXPECT_EQ(size, bytes);
    calls += "o ";
    if (const Status hold = held(datagram); !hold.ok()) return hold;
    if (failing(datagram)) return report_failure();
    take(datagram);
    return {};
  }
  bool before_last_call() override {
    EXPECT_TRUE(before_last.empty()) << "told once";
    before_last = calls;
    return note_each_last;
  }

 private:
  // Datagram `i` of those from `first`.
  const std::uint8_t* at(const std::uint8_t* first, int i) const {
    return first + static_cast<std::size_t>(size) * static_cast<std::size_t>(i);
  }
  static std::int32_t packet_of(const std::uint8_t* datagram) {
    Datagram head;
    std::memcpy(head.data(), datagram, head.size());
    return load_le32(head, SECOND_FIELD_OFFSET);
  }
  // Whether a full queue or an earlier datagram's error holds `datagram`
  // back this time: the failure says which.
  Status held(const std::uint8_t* datagram) {
    const std::int32_t packet = packet_of(datagram);
    if (full_queue_packets.contains(packet) && full_queue_times != 0) {
      if (full_queue_times > 0) --full_queue_times;
      return Status::failure(ENOBUFS);
    }
    if (earlier_error_packets.contains(packet) && earlier_error_times > 0) {
      --earlier_error_times;
      return Status::failure(ECONNREFUSED);
    }
    return {};
  }
  bool failing(const std::uint8_t* datagram) const {
    return failing_packets.contains(packet_of(datagram));
  }
  // The first failure says EPERM, every later one EACCES.
  Status report_failure() { return Status::failure(failures_++ == 0 ? EPERM : EACCES); }
  // The test message, then zeros to the datagram's size.
  void take(const std::uint8_t* datagram) {
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(size), 0);
    Datagram message = fill_test_message(7);
    const std::int32_t packet = packet_of(datagram);
    set_packet(message, packet);
    std::copy(message.begin(), message.end(), expected.begin());
    EXPECT_EQ(expected, std::vector<std::uint8_t>(datagram, datagram + size))
        << "packet " << packet;
    went.push_back(packet);
  }

  bool segmenting_ = false;
  int trains_ = 0;
  int failures_ = 0;
};

}  // namespace lumo::testing
