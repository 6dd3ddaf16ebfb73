/*
 * Checks the note and the JSON object against hand-reckoned figures. Both tests draw on the burst
 * that four() builds, and they pass through delay_figures, so joining and summarizing are
 * exercised along with the wording. Edge cases are an empty table, a table that matches no
 * arrival, and arrivals that share one time.
 */
#include "common/delay_figures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumo {
namespace {

// Thread 0 sent four datagrams 1 us apart, each waiting 100 ns at home; the
// second and third waited 1 and 2 ms more on the way; the fourth's send
// time did not come (its datagram of the table was lost).
DelayFigures four(bool coalesced) {
  const std::vector<SendStamp> sends = {
      {0, 0, 1, 1000, 100}, {0, 1, 1, 2000, 100}, {0, 2, 1, 3000, 100}};
  // Arrival minus send time gives 50, 51 and 52 ms. Relative to the smallest these are 0, 1 and 2
  // ms, hence a median of 1 ms and a maximum of 2 ms. Packet 3 has no entry in `sends` and counts
  // as unjoined.
  std::vector<ArrivalStamp> arrivals = {
      {0, 0, 50'001'000}, {0, 1, 51'002'000}, {0, 2, 52'003'000}, {0, 3, 52'004'000}};
  if (coalesced) {
    // Gives the four arrivals one common time and the same last field, which sets the coalesced
    // wording in the note.
    for (ArrivalStamp& each : arrivals) each = {each.thread, each.packet, 50'001'000, 7};
  }
  // A table of 2 datagrams of which 1 came, told in the note as "1 of 2".
  return delay_figures(sends, arrivals, 2, 1, SendClock::kernel);
}

TEST(DelayFiguresTest, TheNoteSaysWhatWasMeasuredAndWhatWasNot) {
  struct Case {
    const char* what;
    DelayFigures delay;
    std::optional<std::string> note;
  };
  // In the second case the packet numbers agree but the threads differ (1 and 0), so nothing
  // joins.
  const Case cases[] = {
      {"no send times came, which each program tells its own way",
       delay_figures({}, std::vector<ArrivalStamp>{{0, 0, 5}}, 0, 0, SendClock::kernel),
       std::nullopt},
      {"send times, but none of the arrivals'",
       delay_figures(std::vector<SendStamp>{{1, 0, 1, 5}}, std::vector<ArrivalStamp>{{0, 0, 5}}, 3,
                     1, SendClock::kernel),
       "Note: no datagram of this burst could be joined to a send time (1 of 3 datagrams of "
       "send times came): no queueing delay\n"},
      {"the figures, the host's part and what had no send time", four(false),
       "Queueing delay during the burst: median 1.000 ms, 90% 2.000 ms, 99% 2.000 ms, at most "
       "2.000 ms (relative one-way, kernel times); of it in the sender's own queue: median "
       "0.000 ms, at most 0.000 ms; 1 datagram without a send time (1 of 2 datagrams of send "
       "times came)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.note, delay_note(c.delay));
  }
  // The fallback to an empty string makes a missing note fail the search below instead of reading
  // an empty optional.
  const std::string coalesced = delay_note(four(true)).value_or("");
  EXPECT_NE(std::string::npos, coalesced.find("one for each train the receiving host read as one"))
      << coalesced;
}

TEST(DelayFiguresTest, TheResultsObjectHoldsTheFiguresInMilliseconds) {
  const nlohmann::json json = delay_json(four(false));
  EXPECT_DOUBLE_EQ(1.0, json["p50_ms"].get<double>());
  EXPECT_DOUBLE_EQ(2.0, json["max_ms"].get<double>());
  EXPECT_EQ(3, json["datagrams"]);
  EXPECT_EQ(1, json["without_send_time"]);
  EXPECT_EQ("kernel", json["clock"]);
  EXPECT_FALSE(json["rx_stamps_coalesced"].get<bool>());
  // 100 ns is 0.0001 ms. The note rounds the same wait to "0.000 ms", while the JSON keeps it.
  EXPECT_DOUBLE_EQ(0.0001, json["sender_host"]["max_ms"].get<double>());
  EXPECT_EQ(3, json["sender_host"]["datagrams"]);
  EXPECT_EQ(2, json["send_time_datagrams"]["table"]);
  EXPECT_EQ(1, json["send_time_datagrams"]["received"]);
  // With no sends and no arrivals the times must be null and the count 0.
  const nlohmann::json none = delay_json(delay_figures({}, {}, 0, 0, SendClock::user));
  EXPECT_TRUE(none["p50_ms"].is_null());
  EXPECT_EQ("user", none["clock"]);
  EXPECT_EQ(0, none["sender_host"]["datagrams"]);
}

}  // namespace
}  // namespace lumo
