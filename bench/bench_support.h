// What the loopback benchmarks share: timing, the table they print, senders
// on threads, and receivers of the plain design and of lumorx's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/sender.h"
#include "common/datagram.h"
#include "common/udp_socket.h"

namespace lumo::bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);

/// Ends the benchmark, saying `what` failed and why, where `status` failed:
/// a set-up it cannot do without.
void must(Status status, const char* what);
/// The median of `values` (the upper one of an even count).
double median(std::vector<double> values);
/// One row of the table: what, lumo's figure, the reference's, their ratio.
void row(const std::string& what, const std::string& value, const std::string& reference = "",
         const std::string& ratio = "");
std::string number(double value, const char* format = "%.0f");
/// A measurement of `threads` x `packets` to 127.0.0.1 and `port`.
BurstPlan measurement_to(std::uint16_t port, std::int32_t threads, std::int32_t packets);

/// Runs `send(index)` on `threads` threads at once and waits for all.
void on_threads(int threads, const std::function<void(int)>& send);

/// The plain design of a receiver: before every read one select with the
/// read timeout, then one recvfrom. With `until_idle` it ends at the first
/// timeout after something arrived, instead of running out its iterations.
struct PlainResult {
  std::int32_t received = 0;
  double seconds = 0;
};
PlainResult plain_phase(const UdpSocket& socket, const InitialMessage& announced,
                        std::chrono::milliseconds timeout, bool until_idle);

/// A bare reader of a queue: batches of reads (`recvmmsg`, coalesced
/// trains where the socket takes them) that count the datagrams they hold
/// and look at nothing, until `expected` are counted or the queue is empty.
/// With `sources`, the kernel also writes each read's source address, as
/// it must for lumorx to tell the announcer's datagrams from others'.
PlainResult bare_drain(const UdpSocket& socket, std::int32_t expected, bool sources = false);

/// A loopback receiver: with `sized`, its queue sized as lumorx sizes it;
/// with `coalescing`, taking trains as lumorx does.
UdpSocket receiver(bool sized, bool coalescing = false);

/// A loopback receiver set up as lumorx sets up its own: trains read
/// whole, the queue sized; with `classes`, each read's traffic class noted,
/// as for the results file or the loss map.
UdpSocket lumorx_receiver(bool classes = false);

/// Queues a burst of `threads` x `packets` on `port`, one sender after another.
void fill_queue(std::uint16_t port, std::int32_t threads, std::int32_t packets,
                SendPath path = FIRST_SEND_PATH);

// The parts of the benchmark, each printing its rows.
void drain_benchmark();
void sender_benchmark();
void stock_queue_benchmark(const std::string& lumotx);
void end_to_end_benchmark(const std::string& lumorx, const std::string& lumotx,
                          const std::vector<std::string>& as = {}, const std::string& who = "",
                          const std::string& address = "127.0.0.1");
void stop_benchmark(const std::string& lumorx, const std::string& lumotx);
void process_benchmark(const std::string& lumorx, const std::string& lumotx,
                       const std::string& bare_sender, const std::string& bare_receiver);

}  // namespace lumo::bench
