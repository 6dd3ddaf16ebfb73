// The real programs as whole processes, start to exit, beside bare C
// programs started the same way: lumotx's bursts and start-up, the spread
// of each burst at the receiver, and how soon lumorx waits.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/batch_receiver.h"
#include "common/udp_socket.h"
#include "tests/support.h"

namespace lumo::bench {
namespace {

using namespace std::chrono_literals;
using testing::Process;

// Reads what `sink` holds: the time from the first datagram's arrival to
// the last one's, in seconds, as the kernel noted them.
double arrival_spread(const UdpSocket& sink) {
  BatchReceiver batch;
  std::chrono::nanoseconds first{}, last{};
  for (int reads; (reads = batch.receive(sink, BatchReceiver::MAX_BATCH).value_or(0)) > 0;) {
    for (int i = 0; i < reads; ++i) {
      if (first.count() == 0) first = batch.arrival(i);
      last = batch.arrival(i);
    }
  }
  return std::chrono::duration<double>(last - first).count();
}

std::string spread_of(const std::vector<double>& ratios) {
  return number(*std::min_element(ratios.begin(), ratios.end()), "%.2f") + " / " +
         number(median(ratios), "%.2f") + " / " +
         number(*std::max_element(ratios.begin(), ratios.end()), "%.2f");
}

std::string milliseconds(double seconds) { return number(seconds * 1e3, "%.2f ms"); }

}  // namespace

void process_benchmark(const std::string& lumorx, const std::string& lumotx,
                       const std::string& bare_sender, const std::string& bare_receiver) {
  struct Size {
    int threads;
    int packets;
  };
  for (const Size size : {Size{1, 1}, Size{10, 10000}, Size{100, 10000}}) {
    std::vector<double> ours, bare, ratios, our_spreads, bare_spreads;
    for (int round = 0; round < 9; ++round) {
      for (const bool real : {true, false}) {
        // A fresh queue each run, sized as lumorx sizes it, that notes
        // arrival times.
        UdpSocket sink = receiver(true, true);
        must(sink.enable_arrival_times(), "no arrival times");
        const auto start = Clock::now();
        Process sender({real ? lumotx : bare_sender, "127.0.0.1", std::to_string(sink.local_port()),
                        std::to_string(size.threads), std::to_string(size.packets)});
        if (sender.wait(60s) != 0) {
          row(std::string(real ? "lumotx" : "the bare sender") + " failed", sender.errors());
          return;
        }
        (real ? ours : bare).push_back(seconds_since(start));
        (real ? our_spreads : bare_spreads).push_back(arrival_spread(sink));
      }
      ratios.push_back(bare.back() / ours.back());
    }
    const std::string name = "lumotx " + std::to_string(size.threads) + " x " +
                             std::to_string(size.packets) + ", start to exit";
    row(name, milliseconds(median(ours)), milliseconds(median(bare)), spread_of(ratios));
    if (size.packets > 1) {
      row("  the burst's spread at the receiver", milliseconds(median(our_spreads)),
          milliseconds(median(bare_spreads)),
          number(median(bare_spreads) / median(our_spreads), "%.2f"));
    }
  }

  // From the start to the first "Waiting ...", which lumorx writes out once
  // its socket is bound.
  std::vector<double> ours, bare, ratios;
  for (int round = 0; round < 9; ++round) {
    for (const bool real : {true, false}) {
      const std::uint16_t port = testing::free_udp_port();
      const auto start = Clock::now();
      Process server({real ? lumorx : bare_receiver, std::to_string(port)});
      if (!server.read_until("Waiting ...\n", 10s)) {
        row(std::string(real ? "lumorx" : "the bare server") + " did not start", server.errors());
        return;
      }
      (real ? ours : bare).push_back(seconds_since(start));
      server.signal(SIGTERM);
      server.wait(10s);
    }
    ratios.push_back(bare.back() / ours.back());
  }
  row("lumorx, start to waiting", milliseconds(median(ours)), milliseconds(median(bare)),
      spread_of(ratios));
}

}  // namespace lumo::bench
