// How fast the sender threads send.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "client/sender.h"
#include "common/datagram.h"
#include "common/udp_socket.h"
#include "server/receive_queue.h"
#include "tests/support.h"

namespace lumo::bench {

using namespace std::chrono_literals;
using testing::Output;
using testing::Process;

// The sender threads beside a plain sendto loop and a bare loop of trains
// of segments on as many threads. Each run sends into a fresh queue that
// takes trains, sized as lumorx sizes it, so that (as root) nothing is
// dropped and every datagram is queued.
void sender_benchmark() {
  constexpr std::int32_t packets = 10000;
  const auto plain_send = [](int index, const sockaddr_in& to) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    Datagram datagram = fill_test_message(index);
    for (std::int32_t packet = 0; packet < packets; ++packet) {
      set_packet(datagram, packet);
      ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
    ::close(fd);
  };
  const auto bare_trains = [](int index, const sockaddr_in& to) {
    UdpSocket socket;
    must(socket.set_segment_size(DATAGRAM_SIZE), "no trains");
    Datagram train[TRAIN_DATAGRAMS];
    std::fill(std::begin(train), std::end(train), fill_test_message(index));
    for (std::int32_t next = 0; next < packets; next += TRAIN_DATAGRAMS) {
      const int count = std::min<std::int32_t>(TRAIN_DATAGRAMS, packets - next);
      for (int i = 0; i < count; ++i) set_packet(train[i], next + i);
      (void)socket.send_train(train, count, to);  // unpaced: the queue may drop
    }
  };
  for (int threads : {10, 100}) {
    // Datagrams per second of `send` on `threads` threads, and the share the
    // sink queued.
    const auto rate = [&](const std::function<void(int, const sockaddr_in&)>& send) {
      UdpSocket sink = receiver(true, true);
      const sockaddr_in to = testing::loopback(sink.local_port());
      const std::uint32_t dropped_before = sink.dropped_datagrams().value_or(0);
      const auto start = Clock::now();
      on_threads(threads, [&](int i) { send(i, to); });
      const double per_second = threads * packets / seconds_since(start);
      if (sink.dropped_datagrams().value_or(0) != dropped_before)
        std::printf("  (the sink dropped)\n");
      return per_second;
    };
    const BurstPlan measurement = measurement_to(0, threads, packets);
    std::vector<double> ours, plain, bare, over_plain, over_bare;
    // With each call's send times noted, for the queueing delay.
    std::vector<double> noted, noted_over_bare;
    for (int round = 0; round < 7; ++round) {
      ours.push_back(rate([&](int i, const sockaddr_in& to) {
        BurstPlan own = measurement;
        own.server_address = to;
        sender_thread(i, own);
      }));
      noted.push_back(rate([&](int i, const sockaddr_in& to) {
        BurstPlan own = measurement;
        own.server_address = to;
        own.note_every_send = true;
        sender_thread(i, own);
      }));
      plain.push_back(rate(plain_send));
      bare.push_back(rate(bare_trains));
      over_plain.push_back(ours.back() / plain.back());
      over_bare.push_back(ours.back() / bare.back());
      noted_over_bare.push_back(noted.back() / bare.back());
    }
    const std::string name = "sender, " + std::to_string(threads) + " threads x 10000";
    row(name + " (datagrams/s)", number(median(ours)), number(median(plain)),
        number(median(over_plain), "%.2f"));
    row("  beside a bare loop of trains", number(median(ours)), number(median(bare)),
        number(median(over_bare), "%.2f"));
    row("  each call's times noted, beside the same", number(median(noted)), number(median(bare)),
        number(median(noted_over_bare), "%.2f"));
  }
}

}  // namespace lumo::bench
