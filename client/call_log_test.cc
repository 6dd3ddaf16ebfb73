#include "client/call_log.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace lumo {

void PrintTo(const SendStamp& s, std::ostream* out) {
  *out << "{thread " << s.thread << ", " << s.first_packet << "+" << s.count << " at "
       << s.nanoseconds << ", queued " << s.host_queued << "}";
}

namespace {

// A train of 4, then a batch of 2 whose second datagram the host's queue
// turned away (noted by the queue, not by the device) and that went again
// alone: each datagram has one send time, that of the call that went, and
// the time it waited between the queue and the device.
TEST(CallLogTest, EachCallThatWentGivesItsQueuedTimeAndItsWait) {
  CallLog log(16, 16);
  const std::optional<std::uint32_t> train = log.note_call(0, 4);
  const std::optional<std::uint32_t> batch = log.note_batch(4, 2);
  ASSERT_TRUE(train && batch);
  log.went(*train);
  log.went(*batch);  // only the first of the batch went
  const std::optional<std::uint32_t> again = log.note_call(5, 1);
  ASSERT_TRUE(again);
  log.went(*again);
  EXPECT_EQ(std::vector<std::uint32_t>({0, 1, 3}),
            (std::vector<std::uint32_t>{*train, *batch, *again}))
      << "a batch takes a key for each datagram";
  // The device's times may come before the call is told it went.
  log.add(std::vector<CallStamp>{{*train, StampKind::scheduled, 1000},
                                 {*train, StampKind::sent, 1500},
                                 {*batch, StampKind::scheduled, 2000},
                                 {*batch, StampKind::sent, 2100},
                                 {*batch + 1, StampKind::scheduled, 2050},
                                 {99, StampKind::sent, 5}});
  EXPECT_FALSE(log.complete()) << "the last call went and has no device's time yet";
  log.add(std::vector<CallStamp>{{*again, StampKind::sent, 3300},
                                 {*again, StampKind::scheduled, 3000}});
  EXPECT_TRUE(log.complete());
  EXPECT_EQ(
      std::vector<SendStamp>({{7, 0, 4, 1000, 500}, {7, 4, 1, 2000, 100}, {7, 5, 1, 3000, 300}}),
      log.send_stamps(7));
  EXPECT_EQ(1500, log.earliest_sent());
  EXPECT_EQ(3300, log.latest_sent());
}

// What the system did not note: a call that went with only its queue's
// time (its device's was lost) is sent at that time, its wait unknown; with
// only its device's, at that one; with neither, it has no send time.
TEST(CallLogTest, AMissingTimeIsUnknownNotZero) {
  CallLog log(8, 8);
  for (std::int32_t packet = 0; packet < 3; ++packet) log.went(*log.note_call(packet, 1));
  log.add(std::vector<CallStamp>{{0, StampKind::scheduled, 100}, {1, StampKind::sent, 250}});
  EXPECT_EQ(std::vector<SendStamp>({{0, 0, 1, 100, -1}, {0, 1, 1, 250, -1}}), log.send_stamps(0));
  EXPECT_FALSE(log.complete());
  EXPECT_EQ(250, log.earliest_sent());
}

// A full log gives no more keys (the sender then sends without), and a
// batch that does not fit whole gets none.
TEST(CallLogTest, AFullLogGivesNoKey) {
  CallLog log(3, 100);
  EXPECT_TRUE(log.note_batch(0, 2));
  EXPECT_FALSE(log.note_batch(2, 2));
  EXPECT_TRUE(log.note_call(2, 64));
  EXPECT_FALSE(log.note_call(66, 1));
  EXPECT_FALSE(log.earliest_sent());
  EXPECT_TRUE(log.complete()) << "nothing went";
}

// The log's times joined to arrivals: the wait in the sending host's queue
// rides with each joined datagram, apart from its delay.
TEST(CallLogTest, TheHostsWaitRidesWithEachJoinedArrival) {
  CallLog log(8, 8);
  for (std::int32_t packet = 0; packet < 2; ++packet) log.went(*log.note_call(packet, 1));
  log.add(std::vector<CallStamp>{{0, StampKind::scheduled, 1000},
                                 {0, StampKind::sent, 1010},
                                 {1, StampKind::scheduled, 1005},
                                 {1, StampKind::sent, 5005}});
  // The receiver's clock runs a millisecond ahead; the second datagram
  // waited 4 us at home and 1 us more on the way.
  const std::vector<ArrivalStamp> arrivals = {{3, 0, 1'001'020}, {3, 1, 1'006'025}};
  const QueueingDelays delays = queueing_delays(log.send_stamps(3), arrivals);
  EXPECT_EQ(std::vector<std::int64_t>({0, 5000}), delays.delays);
  EXPECT_EQ(std::vector<std::int64_t>({10, 4000}), delays.host_delays);
}

}  // namespace
}  // namespace lumo
