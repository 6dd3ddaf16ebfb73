/*
 * Sets up loopback sockets, fills them with test bursts and reads them back in the ways the
 * benchmarks compare. A caller takes a socket from one of the receiver functions, sends to its
 * local port, then drains it and works out a rate from the count and the time. Sender and reader
 * meet only in the socket's queue, so a burst queued beforehand must fit it or the count falls
 * short. A failed set-up ends the process, while a failed read only lowers the count.
 */
#include "bench/bench_support.h"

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

#include "client/sender.h"
#include "common/batch_receiver.h"
#include "common/datagram.h"
#include "common/udp_socket.h"
#include "server/receive_queue.h"
#include "server/server_socket.h"
#include "tests/support.h"

namespace lumo::bench {

using namespace std::chrono_literals;
using testing::Output;
using testing::Process;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `values` must not be empty, as the index would then lie past its end. The sort works on a copy;
// of 20 values the result is the one at index 10, the eleventh smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void row(const std::string& what, const std::string& value, const std::string& reference,
         const std::string& ratio) {
  std::printf("%-48s %16s %16s %7s\n", what.c_str(), value.c_str(), reference.c_str(),
              ratio.c_str());
  std::fflush(stdout);
}

std::string number(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

BurstPlan measurement_to(std::uint16_t port, std::int32_t threads, std::int32_t packets) {
  BurstPlan measurement{};
  measurement.initial_message = {threads, packets};
  measurement.server_address = testing::loopback(port);
  return measurement;
}

void on_threads(int threads, const std::function<void(int)>& send) {
  std::vector<std::thread> running;
  running.reserve(static_cast<std::size_t>(threads));
  // Each thread gets its own copy of `send`; what that captures by reference stays valid because
  // the joins come before the return.
  for (int i = 0; i < threads; ++i) running.emplace_back(send, i);
  for (std::thread& thread : running) thread.join();
}

PlainResult plain_phase(const UdpSocket& socket, const InitialMessage& announced,
                        std::chrono::milliseconds timeout, bool until_idle) {
  const std::int32_t expected = announced.threads * announced.packets;
  Datagram datagram;
  PlainResult result;
  const auto start = Clock::now();
  // A timeout uses up an iteration just as a read does, so without `until_idle` 3 lost datagrams
  // cost 3 full timeouts at the end.
  for (std::int32_t iterations = 0; iterations < expected; ++iterations) {
    // select overwrites the set and, on Linux, the limit, so both are built anew for each wait.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket.fd(), &readable);
    timeval limit{0, static_cast<suseconds_t>(timeout.count() * 1000)};
    if (::select(socket.fd() + 1, &readable, nullptr, nullptr, &limit) > 0) {
      const long length =
          ::recvfrom(socket.fd(), datagram.data(), datagram.size(), 0, nullptr, nullptr);
      if (check_test_message(length, datagram, announced)) ++result.received;
    } else if (until_idle && result.received > 0) {
      // The last wait, which found nothing, is taken off: 520 ms with a timeout of 20 ms count as
      // 500.
      result.seconds = seconds_since(start) - std::chrono::duration<double>(timeout).count();
      return result;
    }
  }
  result.seconds = seconds_since(start);
  return result;
}

void must(Status status, const char* what) {
  if (status.ok()) return;
  std::fprintf(stderr, "lumo_bench: %s: %s\n", what, status.text().c_str());
  std::exit(1);
}

PlainResult bare_drain(const UdpSocket& socket, std::int32_t expected, bool sources) {
  BatchReceiver receiver(sources);
  PlainResult result;
  const auto start = Clock::now();
  while (result.received < expected) {
    // An error is taken as an empty queue and ends the loop.
    const int reads = receiver.receive(socket, BatchReceiver::MAX_BATCH).value_or(0);
    if (reads <= 0) break;
    for (int i = 0; i < reads; ++i) {
      const int segment = receiver.segment_size(i);
      // Rounding up counts a short last segment: 1536 bytes in segments of 24 give 1559 / 24 = 64
      // datagrams, and 100 bytes give 5. Without a segment size the read is one datagram.
      result.received +=
          segment > 0 ? static_cast<std::int32_t>((receiver.length(i) + segment - 1) / segment) : 1;
    }
  }
  result.seconds = seconds_since(start);
  return result;
}

UdpSocket receiver(bool sized, bool coalescing) {
  UdpSocket socket;
  must(socket.bind(0, htonl(INADDR_LOOPBACK)), "cannot bind a receiver");
  if (coalescing) must(socket.enable_coalesced_reads(), "no coalesced reads");
  if (sized) size_receive_queue(socket);
  return socket;
}

UdpSocket lumorx_receiver(bool classes) {
  UdpSocket socket;
  must(socket.bind(0, htonl(INADDR_LOOPBACK)), "cannot bind a receiver");
  prepare_for_bursts(socket, classes);
  size_receive_queue(socket);
  return socket;
}

void fill_queue(std::uint16_t port, std::int32_t threads, std::int32_t packets, SendPath path) {
  const BurstPlan measurement = measurement_to(port, threads, packets);
  // The senders run on the calling thread, so the whole burst has been sent before a caller starts
  // its clock.
  for (std::int32_t thread = 0; thread < threads; ++thread) {
    sender_thread(thread, measurement, path);
  }
}

}  // namespace lumo::bench
