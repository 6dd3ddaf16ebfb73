/*
 * Checks the merge of several readers' parts against the totals a single reader would have
 * reached. A test describes each reader as a Part of plain lists, and build turns these into the
 * pair sets, results and host lists that ReaderPhase points to. The main test runs a table of
 * cases through merge_phases, arrived_in and copied_in, so that the counts and the pair records
 * are held against each other. The last test overfills the list of other hosts.
 */
#include "server/phase_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/address_lookup.h"
#include "server/reading_phase.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;

// One reader's part as a test builds it: the pairs it counted and met
// again, beside a tally that says as much.
struct Part {
  // Pairs are (thread, packet). Each belongs here once per part: build counts every entry as
  // received, while the set would hold a repeated one only once.
  std::vector<std::pair<int, int>> seen;
  std::vector<std::pair<int, int>> copied;
  std::vector<std::string> others;
  bool stopped = false;
  bool idled = false;
  std::int32_t timeouts = 0;
  // Arrival times of its first and last datagram, in milliseconds.
  int first_ms = 0;
  // A zero time reads as not noted, and arrival_spread then falls back to the read times, which
  // build leaves unset.
  int last_ms = 0;
};

// Owns everything that readers points into. Moving it keeps the vectors' elements where they are,
// so those pointers survive a return by value; the unique_ptrs rule out a copy.
struct Built {
  std::vector<std::unique_ptr<PairSet>> sets;
  std::vector<PhaseResult> results;
  std::vector<std::vector<SocketAddress>> others;
  std::vector<ReaderPhase> readers;
};

Built build(const std::vector<Part>& parts) {
  Built built;
  // Sized up front, since growing the vector later would move the results that readers will point
  // to.
  built.results.resize(parts.size());
  built.others.resize(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    auto seen = std::make_unique<PairSet>(MAX_PAIRS);
    auto copied = std::make_unique<PairSet>(MAX_PAIRS);
    // Cleared before the first insert, so that nothing rests on what a new set holds.
    seen->clear();
    copied->clear();
    PhaseResult& result = built.results[i];
    for (const auto& [thread, packet] : part.seen) {
      seen->insert(pair_index(thread, packet));
      // Adds one datagram to received, iterations and accepted_bytes together, as a reading phase
      // would, so the merge has real byte counts to correct.
      result.count_received(1, DATAGRAM_SIZE);
    }
    for (const auto& [thread, packet] : part.copied) {
      copied->insert(pair_index(thread, packet));
      ++result.copies;
    }
    for (const std::string& host : part.others) {
      SocketAddress address;
      // A failed lookup fails the test but does not stop it; the address is still added, so the
      // host count keeps its length.
      EXPECT_TRUE(resolve_address(host.c_str(), address)) << host;
      built.others[i].push_back(address);
    }
    result.iterations = result.received + result.timeouts;
    result.stopped = part.stopped;
    result.idled = part.idled;
    result.timeouts = part.timeouts;
    result.first_arrival = std::chrono::milliseconds{part.first_ms};
    result.last_arrival = std::chrono::milliseconds{part.last_ms};
    built.sets.push_back(std::move(seen));
    built.sets.push_back(std::move(copied));
  }
  // A second pass, because a span over a host list is only good once that list has stopped
  // growing. Sets lie in pairs: part 1 has its seen set at index 2 and its copied set at 3.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    built.readers.push_back(
        {&built.results[i], built.sets[2 * i].get(), built.sets[2 * i + 1].get(), built.others[i]});
  }
  return built;
}

// Each case: the readers' parts of a phase of 3 x 10, and what one reader
// would have counted.
TEST(PhaseMergeTest, ThePartsCountAsOneReaderWould) {
  struct Case {
    const char* name;
    std::vector<Part> parts;
    // The number of distinct pairs over all parts, not the sum of what the parts counted.
    std::int32_t received;
    std::int32_t copies;
    std::vector<std::pair<int, int>> copied;  // each pair met more than once
    std::int32_t other_hosts;
    bool stopped;
    bool idled;
    std::chrono::milliseconds arrival;
  };
  // Each part lists seen, copied, others, stopped, idled, timeouts, first_ms and last_ms, in that
  // order. For the pair counted by three readers, the parts add up to 4 received and 1 copy; two
  // of those are repeats, which leaves 2 received and 3 copies. For the disjoint threads, arrivals
  // run from 1 ms at the second reader to 7 ms at the same one, a spread of 6 ms.
  const std::vector<Case> cases = {
      {"one reader",
       {{{{0, 0}, {0, 1}, {1, 0}}, {{0, 1}}, {}, false, false, 0, 5, 9}},
       3,
       1,
       {{0, 1}},
       0,
       false,
       false,
       4ms},
      {"disjoint threads",
       {{{{0, 0}, {0, 1}}, {}, {}, false, false, 0, 2, 3},
        {{{1, 0}, {1, 9}}, {}, {}, false, false, 0, 1, 7},
        {{{2, 4}}, {}, {}, false, false, 0, 4, 4}},
       5,
       0,
       {},
       0,
       false,
       false,
       6ms},
      {"a copy that another reader counted first",
       {{{{0, 0}, {0, 1}}, {}, {}, false, false, 0, 1, 2},
        {{{0, 1}, {1, 3}}, {}, {}, false, false, 0, 1, 2}},
       3,
       1,
       {{0, 1}},
       0,
       false,
       false,
       1ms},
      {"a pair counted by three readers, and copied by one of them",
       {{{{2, 9}}, {{2, 9}}, {}, false, false, 0, 1, 1},
        {{{2, 9}}, {}, {}, false, false, 0, 1, 1},
        {{{2, 9}, {2, 8}}, {}, {}, false, false, 0, 1, 1}},
       2,
       3,
       {{2, 9}},
       0,
       false,
       false,
       0ms},
      {"other hosts told apart across readers",
       {{{{0, 0}}, {}, {"192.0.2.1", "192.0.2.2"}, false, false, 0, 1, 1},
        {{{1, 0}}, {}, {"192.0.2.2", "2001:db8::1"}, false, false, 0, 1, 1}},
       2,
       0,
       {},
       3,
       false,
       false,
       0ms},
      {"a stop that one reader saw mid-phase",
       {{{{0, 0}}, {}, {}, false, false, 2, 1, 1}, {{{1, 0}}, {}, {}, true, false, 0, 3, 3}},
       2,
       0,
       {},
       0,
       true,
       false,
       2ms},
      {"the lead found the group idle; a reader that counted nothing",
       {{{{0, 0}, {0, 5}}, {}, {}, false, true, 0, 10, 20}, {{}, {}, {}, false, false, 0, 0, 0}},
       2,
       0,
       {},
       0,
       false,
       true,
       10ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built built = build(c.parts);
    const PhaseResult merged = merge_phases(built.readers, {3, 10});
    EXPECT_EQ(c.received, merged.received);
    EXPECT_EQ(c.copies, merged.copies);
    // Exact because every datagram built here has the same size, so each repeat takes back just
    // the bytes it had added.
    EXPECT_EQ(std::int64_t{c.received} * DATAGRAM_SIZE, merged.accepted_bytes);
    EXPECT_EQ(c.other_hosts, merged.other_hosts);
    EXPECT_EQ(c.stopped, merged.stopped);
    EXPECT_EQ(c.idled, merged.idled);
    EXPECT_EQ(c.arrival, merged.arrival);
    std::int32_t timeouts = 0;
    for (const Part& part : c.parts) timeouts += part.timeouts;
    EXPECT_EQ(timeouts, merged.timeouts);
    // The pattern: every pair any reader counted arrived, none else; those
    // met more than once are copied.
    const PairRecord arrived_pairs = arrived_in(built.readers, 3);
    const PairRecord copied_pairs = copied_in(built.readers, 3);
    std::int32_t arrived = 0;
    for (int thread = 0; thread < 3; ++thread) {
      for (int packet = 0; packet < 10; ++packet) {
        arrived += arrived_pairs(thread, packet) ? 1 : 0;
        // Looked up for every pair of the 3 x 10 grid, so a pair wrongly marked as copied fails as
        // surely as one that was missed.
        const bool copied = std::find(c.copied.begin(), c.copied.end(),
                                      std::pair{thread, packet}) != c.copied.end();
        EXPECT_EQ(copied, copied_pairs(thread, packet)) << thread << "," << packet;
      }
    }
    // Ties the record to the tally: the pairs in the union of the sets must number what
    // merge_phases reports after taking repeats out.
    EXPECT_EQ(c.received, arrived);
    // Nothing beyond the threads asked for.
    EXPECT_FALSE(arrived_pairs(3, 0));
  }
}

TEST(PhaseMergeTest, AtMostSoManyOtherHostsAreToldApart) {
  std::vector<Part> parts(2);
  for (std::size_t i = 0; i < MAX_OTHER_HOSTS + 4; ++i) {
    // Deals 20 different hosts out in turn, 10 to each reader. Neither list reaches the limit of
    // 16 alone, so only the cap in the merge can hold the total there.
    parts[i % 2].others.push_back("192.0.2." + std::to_string(i + 1));
  }
  const Built built = build(parts);
  // No part has counted a pair, so the hosts are merged even from readers that received nothing.
  EXPECT_EQ(static_cast<std::int32_t>(MAX_OTHER_HOSTS),
            merge_phases(built.readers, {1, 1}).other_hosts);
}

}  // namespace
}  // namespace lumo
