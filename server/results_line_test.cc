/*
 * Checks the JSON record by parsing it again and comparing values, so that key order and spacing
 * do not matter. One measurement is compared as a whole object, which also catches a key that is
 * missing or should not be there. The later checks change one optional figure at a time and look
 * only at the key it affects.
 */
#include "server/results_line.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumo {
namespace {

TEST(ResultsLineTest, OneObjectWithEveryFigure) {
  // Thread 1 loses packets 3 and 4, the rest arrive: 8 of 10, in one run of 2, so the mean run is
  // 2.0. Spread over ten tenths, packet 3 of 5 falls in 3 * 10 / 5 = 6 and packet 4 in 8, which
  // gives the two ones in losses_by_tenth.
  const Arrived arrived = [](std::int32_t t, std::int32_t p) { return !(t == 1 && p >= 3); };
  PhaseResult result;
  result.received = 8;
  result.copies = 2;
  result.rejected = 1;
  result.timeouts = 2;
  result.reordered = 3;
  result.accepted_bytes = std::int64_t{8} * 1472;
  result.datagram_size = 1472;
  result.duration = std::chrono::milliseconds(2500);
  result.arrival = std::chrono::milliseconds(20);
  // The 6007 ms carry over into the seconds: 04:05 becomes 04:05:06.007, which also shows that the
  // milliseconds keep their leading zeros.
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 22} +
                    std::chrono::hours{4} + std::chrono::minutes{5} +
                    std::chrono::milliseconds{6007};
  // A measurement on port 5001, reported at `when`.
  const auto measured = [&](std::optional<std::uint32_t> host_drops) {
    // Each call builds a new measurement, so a field set on one does not leak into the next check.
    Measured m{{2, 5}, result, host_drops, PairRecord({2, 5}, arrived)};
    m.port = 5001;
    m.when = when;
    return m;
  };
  Measured dropped = measured(7u);
  // Setting this flag is what brings host_dropped_datagrams into the record; the bounds on the
  // next line would not show without it.
  dropped.host_limited = true;
  dropped.host_dropped = {2, 2};
  const std::string line = results_line(dropped);
  EXPECT_EQ(std::string::npos, line.find('\n'));
  const nlohmann::json parsed = nlohmann::json::parse(line);
  EXPECT_EQ(nlohmann::json::parse(R"({
    "time": "2026-12-22T04:05:06.007Z", "port": 5001, "threads": 2, "packets": 5,
    "expected": 10, "received": 8, "lost": 2, "copies": 2, "rejected": 1, "timeouts": 2,
    "host_drops": 7, "host_limited": true,
    "host_dropped_datagrams": {"at_least": 2, "at_most": 2}, "duration_seconds": 2.5, "arrival_seconds": 0.02, "reordered": 3,
    "accepted_bytes": 11776, "datagram_size": 1472, "by_traffic_class": {},
    "announcer": null, "from_other_hosts": 0, "other_hosts": 0, "ignored": 0,
    "ignored_not_unicast": 0,
    "host_dropped_below_socket": null, "queue_bytes": null, "queue_sized_seconds": null,
    "dropped_before_queue_sized": null,
    "per_thread": [{"thread": 0, "received": 5, "longest_loss_run": 0},
                   {"thread": 1, "received": 3, "longest_loss_run": 2}],
    "loss_runs": 1, "longest_loss_run": 2, "mean_loss_run": 2.0,
    "losses_by_tenth": [0, 0, 0, 0, 0, 0, 1, 0, 1, 0]})"),
            parsed);
  // Where the system does not tell the host's drops, they are null.
  EXPECT_TRUE(nlohmann::json::parse(results_line(measured(std::nullopt)))["host_drops"].is_null());
  // With --reply, the announcements left without one are counted.
  const nlohmann::json replying = nlohmann::json::parse(results_line(measured(std::nullopt), 1));
  EXPECT_EQ(1, replying["replies_withheld"]);
  // The first line was made without a count of withheld replies, and then the key has to be
  // absent, not null.
  EXPECT_FALSE(parsed.contains("replies_withheld"));

  // What the host dropped below the socket, by place.
  BelowSocketDrops below;
  below.device = "xb";
  below.ring = 2;
  // CPU 3 dropped 47200; with the 2 of the ring and nothing from the other two places, at_most
  // comes to 47202.
  below.backlog = {{3, 47200}};
  Measured limited = measured(0u);
  limited.below_socket = below;
  EXPECT_EQ(nlohmann::json::parse(R"({"at_most": 47202, "device": "xb", "receive_ring": 2,
      "device_dropped": 0, "ingress_policer": 0, "backlog_by_cpu": {"3": 47200}})"),
            nlohmann::json::parse(results_line(limited))["host_dropped_below_socket"]);
  // Of the drops, those before the queue was sized for the burst.
  Measured waited = measured(7u);
  waited.dropped_before_queue_sized = 5u;
  EXPECT_EQ(5, nlohmann::json::parse(results_line(waited))["dropped_before_queue_sized"]);
}

}  // namespace
}  // namespace lumo
