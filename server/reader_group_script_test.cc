// A group's readers over scripted reads, each on its own thread: phases
// whose claims on the group's iterations run out while a reader still holds
// part of a train end, and count as one reader would.
#include <gtest/gtest.h>

#include "server/reader_group.h"
#include "tests/scripted_reads.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using testing::one_read;
using testing::ScriptedReads;
using testing::test_datagram;
using testing::train_read;
using testing::VirtualClock;

// Reader 0's reads come first; reader 1's only once reader 0 has made all
// of its own. Each reader keeps its own clock; the lead's is the phase's.
class GroupScriptTest : public ::testing::Test {
 protected:
  PhaseResult run(const InitialMessage& announced) {
    ReadSource* const scripts[] = {&first_, &second_};
    ReaderGroup group(sockets_, scripts, lead_clock_);
    EXPECT_TRUE(group.started());
    const PhaseResult result = group.run(announced, settings_, stop_, {});
    left_in_second_ = group.stream(1).pending();
    return result;
  }

  VirtualClock lead_clock_;
  VirtualClock second_clock_;
  ScriptedReads first_{lead_clock_};
  ScriptedReads second_{second_clock_};
  UdpSocket sockets_[2] = {UdpSocket::none(), UdpSocket::none()};
  // A timeout takes 6000 of the lead's waits, over a second of real time:
  // reader 1 reads long before.
  LoopSettings settings_{.times = {.read_timeout = 30s}};
  StopFlag stop_;
  bool left_in_second_ = false;
};

TEST_F(GroupScriptTest, ClaimsThatRunOutInsideATrainStillEndThePhase) {
  // 2 x 50 announced; 95 datagrams that fail the checks take their
  // iterations on reader 0; then a train of 10 and one datagram on reader 1,
  // more than the 5 iterations left. A stop 20 s into the phase's clock,
  // near a second of real time, ends a phase that would not end by itself.
  for (int i = 0; i < 95; ++i) first_.add(one_read(0ms, Datagram{}));
  first_.pace(200us);
  first_.stop_at(20s, stop_);
  second_.after(first_);
  second_.add(train_read(0ms, 1, 0, 9));
  second_.add(one_read(0ms, test_datagram(1, 10)));
  for (int run_number = 0; run_number < 10; ++run_number) {
    SCOPED_TRACE(run_number);
    const PhaseResult result = run({2, 50});
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(100, result.iterations);
    EXPECT_EQ(95, result.rejected);
    EXPECT_EQ(5, result.received);
    // The rest of the train and the datagram behind it lie beyond the
    // phase: the waiting phase takes them.
    EXPECT_TRUE(left_in_second_);
    if (run_number + 1 < 10) {
      for (int i = 0; i < 95; ++i) first_.add(one_read(lead_clock_.elapsed(), Datagram{}));
      first_.stop_at(lead_clock_.elapsed() + 20s, stop_);
      second_.add(train_read(second_clock_.elapsed(), 1, 0, 9));
      second_.add(one_read(second_clock_.elapsed(), test_datagram(1, 10)));
    }
  }
}

}  // namespace
}  // namespace lumo
