/*
 * Checks which calls a sender makes for a burst, which datagrams go, and what its report says of
 * the rest. Three of the tests give send_burst a ScriptedCalls, which fails where a case asks it
 * to and logs both the calls and the packets that went; the last test runs sender_thread against a
 * real receiver on the loopback. In a log, s+ and s- turn segmentation on and off, and t, b and o
 * are a train, a batch and a single datagram. The number is what the call was handed, not what
 * went. A burst of 150 therefore reads 64, 64 and 22 where nothing fails.
 */
#include "client/sender.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/scripted_calls.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;

using testing::ScriptedCalls;

// The call brings its own trailing space, since the log has one after each entry, the last
// included.
std::string repeated(const std::string& call, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += call;
  return text;
}

// One scripted burst of 150 datagrams: the path it starts on, what goes wrong, and the log and
// report that must come of it.
struct ChainCase {
  const char* what;
  SendPath first;
  // A plain function pointer, so a case's lambda can capture nothing: it sets up the calls through
  // its argument alone.
  void (*script)(ScriptedCalls&);
  std::string calls;  // empty: not checked
  // Counts datagrams, not calls: one lost train of 64 makes this 64, the size of `lost`.
  std::int32_t unsent;
  int first_error;
  std::set<std::int32_t> lost;  // packets that did not go
  // Counts waits, not refusals: a train refused twice in a row, or a datagram refused three times,
  // still makes 1.
  std::int32_t waited = 0;
};

TEST(SenderTest, FallbackChainCountsEveryDatagramThatDidNotGo) {
  // Packets 64 to 127, which go or are lost together, because a train is one call.
  const std::set<std::int32_t> second_train = [] {
    std::set<std::int32_t> packets;
    for (std::int32_t packet = 64; packet < 128; ++packet) packets.insert(packet);
    return packets;
  }();
  const std::vector<ChainCase> cases = {
      {"trains", SendPath::trains, [](ScriptedCalls&) {}, "s+ t64 t64 t22 ", 0, 0, {}},
      {"the system notes the last call's datagrams: the last goes on its own",
       SendPath::trains,
       [](ScriptedCalls& c) { c.note_each_last = true; },
       "s+ t64 t64 t21 t1 ",
       0,
       0,
       {}},
      {"noted, the last datagram meets a full queue once",
       SendPath::trains,
       [](ScriptedCalls& c) {
         // Packet 149 is the last of the 150 and goes in a train of its own, so the retry repeats
         // only t1 and not the 21 before it.
         c.note_each_last = true;
         c.full_queue_packets = {149};
         c.full_queue_times = 1;
       },
       "s+ t64 t64 t21 t1 t1 ",
       0,
       0,
       {},
       1},
      {"noted, in batches: the last batch whole",
       SendPath::batches,
       [](ScriptedCalls& c) { c.note_each_last = true; },
       "b64 b64 b22 ",
       0,
       0,
       {}},
      {"segmentation refused when turned on",
       SendPath::trains,
       [](ScriptedCalls& c) { c.refuse_segments = true; },
       "s+ b64 b64 b22 ",
       0,
       0,
       {}},
      {"segmentation refused at the first train",
       SendPath::trains,
       [](ScriptedCalls& c) { c.first_train_error = EIO; },
       "s+ t64 s- b64 b64 b22 ",
       0,
       0,
       {}},
      {"datagrams larger than the route's MTU: the first train is refused, all go in batches",
       SendPath::trains,
       [](ScriptedCalls& c) {
         // The keys number the train calls from 0, retries included. The first refusal gets the
         // same train sent again; the second turns segmentation off, and batches start over from
         // packet 0 with nothing lost.
         c.failing_trains = {{0, EMSGSIZE}, {1, EMSGSIZE}};
       },
       "s+ t64 t64 s- b64 b64 b22 ",
       0,
       0,
       {}},
      {"a route whose MTU falls during the burst: the rest go in batches",
       SendPath::trains,
       [](ScriptedCalls& c) {
         // Train 0 has gone by then, so the batches take up at packet 64: 64 and 22 are left.
         // Starting from 0 again would send the first 64 twice.
         c.failing_trains = {{1, EMSGSIZE}, {2, EMSGSIZE}};
       },
       "s+ t64 t64 t64 s- b64 b22 ",
       0,
       0,
       {}},
      {"a refused train", SendPath::trains,
       [](ScriptedCalls& c) {
         // EPERM neither repeats the train nor ends the use of trains: its 64 datagrams count as
         // unsent and the next train follows.
         c.failing_trains = {{1, EPERM}};
       },
       "s+ t64 t64 t22 ", 64, EPERM, second_train},
      {"a first train that fails for the network, not for segmentation", SendPath::trains,
       [](ScriptedCalls& c) { c.first_train_error = EADDRNOTAVAIL; }, "s+ t64 t64 t22 ", 64,
       EADDRNOTAVAIL,
       [] {
         // EADDRNOTAVAIL, unlike EIO at the same place, leaves segmentation on, so packets 0 to 63
         // are lost and the other 86 still go in trains.
         std::set<std::int32_t> packets;
         for (std::int32_t packet = 0; packet < 64; ++packet) packets.insert(packet);
         return packets;
       }()},
      {"a train that meets a full queue waits and goes whole",
       SendPath::trains,
       [](ScriptedCalls& c) {
         // Calls 1 and 2 are both the second train, refused with either error that stands for a
         // full queue; call 3 is the one that takes it.
         c.failing_trains = {{1, ENOBUFS}, {2, EAGAIN}};
       },
       "s+ t64 t64 t64 t64 t22 ",
       0,
       0,
       {},
       1},
      {"a queue that stays full for the whole wait", SendPath::trains,
       [](ScriptedCalls& c) {
         // A negative count keeps the queue full for good. Packet 100 lies in the second train, so
         // all of 64 to 127 is given up after the wait, and the last 22 still go. How many tries
         // fit in the wait depends on timing, so the log is not compared.
         c.full_queue_packets = {100};
         c.full_queue_times = -1;
       },
       "", 64, ENOBUFS, second_train, 1},
      {"a train that gets an earlier datagram's error goes once more",
       SendPath::trains,
       [](ScriptedCalls& c) { c.earlier_error_packets = {0}; },
       "s+ t64 t64 t64 t22 ",
       0,
       0,
       {}},
      {"a full queue in the middle of a batch: the rest go from there",
       SendPath::batches,
       [](ScriptedCalls& c) {
         // 64 to 69 are gone when 70 is refused, so each further call holds 70 to 127, which is 58
         // datagrams.
         c.full_queue_packets = {70};
         c.full_queue_times = 2;
       },
       // 0-63, 64-69 with 70 held, 70 held twice more... once more, 70-127, 128-149.
       "b64 b64 b58 b58 b22 ",
       0,
       0,
       {},
       1},
      {"a full queue for single datagrams",
       SendPath::single,
       [](ScriptedCalls& c) {
         // The three refusals are shared by the whole burst rather than given to each packet: 150
         // datagrams and 3 repeats make 153 calls.
         c.full_queue_packets = {5, 6};
         c.full_queue_times = 3;
       },
       repeated("o ", 153),
       0,
       0,
       {},
       1},
      {"an earlier datagram's error twice in a row",
       SendPath::single,
       [](ScriptedCalls& c) {
         // An earlier datagram's error earns one repeat only: packet 3 is tried twice, which makes
         // 151 calls, then counts as lost and the sender moves on.
         c.earlier_error_packets = {3};
         c.earlier_error_times = 2;
       },
       repeated("o ", 151),
       1,
       ECONNREFUSED,
       {3}},
      {"partial batches",
       SendPath::batches,
       [](ScriptedCalls& c) {
         // The limit makes a call take fewer datagrams than it was handed without an error. The
         // sender has to go on after those taken, and must not count the others as unsent.
         c.batch_limit = 50;
         c.failing_packets = {10, 11, 100};
       },
       // 0-9, 10 fails, 11 fails, 12-61, 62-63, 64-99, 100 fails, 101-127, then 128-149.
       "b64 b54 b53 b52 b2 b64 b28 b27 b22 ",
       3,
       EPERM,
       {10, 11, 100}},
      {"no batches",
       SendPath::batches,
       [](ScriptedCalls& c) {
         // The refused batch sent nothing, so the single datagrams begin at 0. Packets 3 and 140
         // are tried once each, which keeps the count at 150.
         c.no_batches = true;
         c.failing_packets = {3, 140};
       },
       "b64 " + repeated("o ", 150),
       2,
       EPERM,
       {3, 140}},
      {"single datagrams",
       SendPath::single,
       [](ScriptedCalls& c) { c.failing_packets = {0}; },
       repeated("o ", 150),
       1,
       EPERM,
       {0}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedCalls calls;
    c.script(calls);
    // A queue that drains is waited for however busy the machine; one that
    // never does is given up on soon.
    const auto limit = calls.full_queue_times < 0 ? 20ms : 30000ms;
    // The wait's limit applies to a full queue; cases that meet none end without using it.
    const SenderReport report = send_burst(7, 150, DATAGRAM_SIZE, calls, c.first, limit);
    if (!c.calls.empty()) {
      EXPECT_EQ(c.calls, calls.calls);
    }
    EXPECT_EQ(c.unsent, report.unsent);
    EXPECT_EQ(c.waited, report.waited);
    EXPECT_EQ(c.first_error, report.first_error.number()) << report.first_error.text();
    std::vector<std::int32_t> expected;
    for (std::int32_t packet = 0; packet < 150; ++packet) {
      if (!c.lost.contains(packet)) expected.push_back(packet);
    }
    // Comparing the whole list catches a datagram sent twice or out of order after a fallback,
    // which the count of unsent ones would not show.
    EXPECT_EQ(expected, calls.went) << "every other datagram went once, in order";
  }
}

// A train's datagrams travel as one large datagram until they are segmented, so their bytes
// together must fit in one. At 1472 bytes, 44 make 64768; a 45th would make 66240, more than a
// 16-bit length can hold.
TEST(SenderTest, LargerDatagramsGoInTrainsOfAtMostTheLargestDatagram) {
  struct SizeCase {
    std::int32_t size;
    std::string calls;
  };
  const SizeCase cases[] = {
      {DATAGRAM_SIZE, "s+ t64 t64 t22 "},
      {1472, "s+ t44 t44 t44 t18 "},  // 44 x 1472 = 64768 bytes a train
      {30000, "s+ " + repeated("t2 ", 75)},
      {MAX_DATAGRAM_SIZE, "s+ " + repeated("t1 ", 150)},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    ScriptedCalls calls;
    calls.size = c.size;
    const SenderReport report = send_burst(7, 150, c.size, calls, SendPath::trains, 20ms);
    EXPECT_EQ(c.calls, calls.calls);
    EXPECT_EQ(0, report.unsent);
    EXPECT_EQ(150u, calls.went.size());
    // Cutting the log at its last 't' leaves what had been called before the final train: "s+ t64
    // t64 " for the default size. A notice given earlier or later would have seen a different log.
    EXPECT_EQ(c.calls.substr(0, c.calls.rfind('t')), calls.before_last)
        << "told just before the last train";
  }
}

// --train: at most so many datagrams a call, on either path; never more
// than the size lets a train hold.
TEST(SenderTest, ACallHandsOverAtMostTheTrainAsked) {
  // `most` is what the caller asks for, and the size may allow fewer: asked for 64 at 1472 bytes,
  // a train still holds 44.
  struct TrainCase {
    int most;
    SendPath path;
    std::int32_t size;
    std::string calls;
  };
  const TrainCase cases[] = {
      {8, SendPath::trains, DATAGRAM_SIZE, "s+ " + repeated("t8 ", 18) + "t6 "},
      {64, SendPath::trains, 1472, "s+ t44 t44 t44 t18 "},
      {1, SendPath::batches, DATAGRAM_SIZE, "b1 b1 b1 b1 b1 "},
      {64, SendPath::batches, DATAGRAM_SIZE, "b64 b64 b22 "},
  };
  for (const TrainCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.most) + " a call");
    ScriptedCalls calls;
    calls.size = c.size;
    // Batches of one are shown with five datagrams, which keeps the expected log short.
    const std::int32_t packets = c.path == SendPath::batches && c.most == 1 ? 5 : 150;
    const SenderReport report = send_burst(7, packets, c.size, calls, c.path, 20ms, {}, c.most);
    EXPECT_EQ(c.calls, calls.calls);
    EXPECT_EQ(0, report.unsent);
    EXPECT_EQ(static_cast<std::size_t>(packets), calls.went.size());
  }
}

// Runs over real sockets what the scripted tests only imitate: the bytes that arrive must be the
// same whichever path sent them.
TEST(SenderTest, EveryPathDeliversEveryDatagramInOrder) {
  for (const std::int32_t size : {DATAGRAM_SIZE, 1472}) {
    for (const SendPath path : {SendPath::trains, SendPath::batches, SendPath::single}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, path " + std::to_string(static_cast<int>(path)));
      testing::TestReceiver receiver;
      // Few enough for any user's queue: full trains and a shorter one.
      constexpr std::int32_t packets = 150;
      // The plan names four threads, but just one sender runs here, so 150 datagrams are due and
      // not 600.
      BurstPlan measurement{{4, packets}, testing::loopback(receiver.port()), size};
      const SenderReport report = sender_thread(3, measurement, path);
      EXPECT_EQ(0, report.unsent);
      receiver.wait_for(packets);
      const auto dropped = receiver.dropped();
      const std::vector<testing::TestReceiver::Received>& received = receiver.stop();
      // Checked before the number received, so that a loss at the receiver's own socket is not
      // taken for one of the sender's.
      ASSERT_EQ(0u, dropped);
      ASSERT_EQ(static_cast<std::size_t>(packets), received.size());
      for (std::int32_t packet = 0; packet < packets; ++packet) {
        // Rebuilt for each packet from the thread's message and the packet's number, so a train
        // cut at the wrong place or a number left over from another datagram shows.
        Datagram expected = fill_test_message(3);
        set_packet(expected, packet);
        ASSERT_EQ(size, received[packet].length);
        ASSERT_EQ(expected, received[packet].datagram) << "packet " << packet;
      }
    }
  }
}

}  // namespace
}  // namespace lumo
