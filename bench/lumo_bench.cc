// Benchmark, on loopback only: how fast lumorx drains a burst beside a
// receiver of the plain one-wait-one-read design, what the real programs
// measure end to end, and how fast the sender threads send beside a plain
// sendto loop. Run by hand (`make bench`); it prints one table.
#include <arpa/inet.h>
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
#include "common/datagram.h"
#include "common/udp_socket.h"
#include "server/measuring_loop.h"
#include "server/receive_queue.h"
#include "tests/support.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Output;
using testing::Process;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void row(const std::string& what, const std::string& value, const std::string& reference = "",
         const std::string& ratio = "") {
  std::printf("%-48s %16s %16s %7s\n", what.c_str(), value.c_str(), reference.c_str(),
              ratio.c_str());
  std::fflush(stdout);
}

std::string number(double value, const char* format = "%.0f") {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

Measurement measurement_to(std::uint16_t port, std::int32_t threads, std::int32_t packets) {
  Measurement measurement{};
  measurement.initial_message = {threads, packets};
  measurement.server_address = testing::loopback(port);
  return measurement;
}

// Runs `send(index)` on `threads` threads at once and waits for all.
void on_threads(int threads, const std::function<void(int)>& send) {
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) running.emplace_back(send, i);
  for (std::thread& thread : running) thread.join();
}

// The plain design of a receiver: before every read one select with the
// read timeout, then one recvfrom. With `until_idle` it ends at the first
// timeout after something arrived, instead of running out its iterations.
struct PlainResult {
  std::int32_t received = 0;
  double seconds = 0;
};

PlainResult plain_phase(const UdpSocket& socket, const InitialMessage& announced,
                        std::chrono::milliseconds timeout, bool until_idle) {
  const std::int32_t expected = announced.threads * announced.packets;
  Datagram datagram;
  PlainResult result;
  const auto start = Clock::now();
  for (std::int32_t iterations = 0; iterations < expected; ++iterations) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket.fd(), &readable);
    timeval limit{0, static_cast<suseconds_t>(timeout.count() * 1000)};
    if (::select(socket.fd() + 1, &readable, nullptr, nullptr, &limit) > 0) {
      const long length =
          ::recvfrom(socket.fd(), datagram.data(), datagram.size(), 0, nullptr, nullptr);
      if (check_test_message(length, datagram, announced)) ++result.received;
    } else if (until_idle && result.received > 0) {
      result.seconds = seconds_since(start) - std::chrono::duration<double>(timeout).count();
      return result;
    }
  }
  result.seconds = seconds_since(start);
  return result;
}

UdpSocket receiver(bool sized) {
  UdpSocket socket;
  socket.bind(0, htonl(INADDR_LOOPBACK));
  if (sized) size_receive_queue(socket);
  return socket;
}

void fill_queue(std::uint16_t port, std::int32_t threads, std::int32_t packets) {
  const Measurement measurement = measurement_to(port, threads, packets);
  for (std::int32_t thread = 0; thread < threads; ++thread) sender_thread(thread, measurement);
}

void drain_benchmark() {
  constexpr std::int32_t threads = 20;
  constexpr std::int32_t packets = 10000;
  const InitialMessage announced{threads, packets};
  const volatile std::sig_atomic_t never = 0;
  ReadingPhase phase;
  DatagramStream stream;

  // From a full queue, the same size for both: only the reading differs.
  std::vector<double> ours;
  std::vector<double> plain;
  for (int round = 0; round < 5; ++round) {
    UdpSocket a = receiver(true);
    fill_queue(a.local_port(), threads, packets);
    const auto start = Clock::now();
    const PhaseResult result = phase.run(a, stream, announced, LoopSettings{}, never);
    ours.push_back(result.received / seconds_since(start));

    UdpSocket b = receiver(true);
    fill_queue(b.local_port(), threads, packets);
    const PlainResult reference = plain_phase(b, announced, 1s, false);
    plain.push_back(reference.received / reference.seconds);
  }
  row("drain from a full queue of 200000 (datagrams/s)", number(median(ours)),
      number(median(plain)), number(median(ours) / median(plain), "%.2f"));

  // During a burst of 10 threads x 10000 from the real sender threads: each
  // receiver with its own queue, lumorx's sized for the burst, the plain
  // one with the system's default.
  constexpr std::int32_t burst_threads = 10;
  const InitialMessage burst{burst_threads, packets};
  const std::int32_t expected = burst_threads * packets;
  constexpr auto read_timeout = 20ms;
  std::vector<double> ours_rate, plain_rate, ours_share, plain_share;
  for (int round = 0; round < 5; ++round) {
    UdpSocket a = receiver(true);
    const Measurement to_a = measurement_to(a.local_port(), burst_threads, packets);
    std::thread senders_a(
        [&] { on_threads(burst_threads, [&](int i) { sender_thread(i, to_a); }); });
    const auto start = Clock::now();
    const PhaseResult result =
        phase.run(a, stream, burst, LoopSettings{10s, read_timeout, nullptr}, never);
    // Every iteration that did not read a datagram was one timeout at the end.
    const double spent =
        seconds_since(start) -
        (result.iterations - result.received) * std::chrono::duration<double>(read_timeout).count();
    senders_a.join();
    ours_rate.push_back(result.received / spent);
    ours_share.push_back(100.0 * result.received / expected);

    UdpSocket b = receiver(false);
    const Measurement to_b = measurement_to(b.local_port(), burst_threads, packets);
    std::thread senders_b(
        [&] { on_threads(burst_threads, [&](int i) { sender_thread(i, to_b); }); });
    const PlainResult reference = plain_phase(b, burst, read_timeout, true);
    senders_b.join();
    plain_rate.push_back(reference.received / reference.seconds);
    plain_share.push_back(100.0 * reference.received / expected);
  }
  row("drain during a burst of 10 x 10000 (datagrams/s)", number(median(ours_rate)),
      number(median(plain_rate)), number(median(ours_rate) / median(plain_rate), "%.2f"));
  row("  share of that burst received (%)", number(median(ours_share), "%.1f"),
      number(median(plain_share), "%.1f"));
}

// The sender threads beside a plain sendto loop on as many threads, into a
// queue nobody reads.
void sender_benchmark() {
  UdpSocket sink = receiver(false);
  const std::uint16_t port = sink.local_port();
  constexpr std::int32_t packets = 10000;
  for (int threads : {10, 100}) {
    const Measurement measurement = measurement_to(port, threads, packets);
    const auto plain_send = [&](int index) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      Datagram datagram = fill_test_message(index);
      const sockaddr_in to = measurement.server_address;
      for (std::int32_t packet = 0; packet < packets; ++packet) {
        set_packet(datagram, packet);
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      }
      ::close(fd);
    };
    std::vector<double> ours;
    std::vector<double> plain;
    for (int round = 0; round < 7; ++round) {
      auto start = Clock::now();
      on_threads(threads, [&](int i) { sender_thread(i, measurement); });
      ours.push_back(threads * packets / seconds_since(start));
      start = Clock::now();
      on_threads(threads, plain_send);
      plain.push_back(threads * packets / seconds_since(start));
    }
    row("sender, " + std::to_string(threads) + " threads x 10000 (datagrams/s)",
        number(median(ours)), number(median(plain)), number(median(ours) / median(plain), "%.2f"));
  }
}

// The real lumotx against the real lumorx.
void end_to_end_benchmark(const std::string& lumorx, const std::string& lumotx) {
  const std::uint16_t port = testing::free_udp_port();
  Process server({lumorx, std::to_string(port)}, Output::terminal);
  if (!server.read_until("Waiting ...\n", 10s)) {
    row("lumorx did not start", server.errors());
    return;
  }
  struct Series {
    int threads;
    int packets;
    int runs;
  };
  for (const Series series : {Series{10, 1000, 20}, Series{100, 10000, 5}}) {
    const long expected = static_cast<long>(series.threads) * series.packets;
    int complete = 0;
    std::vector<double> shares;
    std::vector<double> backlogs;
    std::vector<double> delays;
    for (int run = 0; run < series.runs; ++run) {
      const std::size_t from = server.output().size();
      Process client({lumotx, "127.0.0.1", std::to_string(port), std::to_string(series.threads),
                      std::to_string(series.packets)});
      client.wait(120s);
      const auto sent = Clock::now();
      // The last datagram has been read when the server's queue is empty.
      while (testing::queued_bytes(port) > 0 && seconds_since(sent) < 600) {
      }
      const auto drained = Clock::now();
      const std::optional<long> received = testing::read_received_count(server, from, 600s);
      if (!received) {
        row("no count lines from lumorx", "");
        return;
      }
      backlogs.push_back(std::chrono::duration<double>(drained - sent).count());
      delays.push_back(seconds_since(drained));
      complete += *received == expected;
      shares.push_back(100.0 * *received / expected);
    }
    const std::string name =
        std::to_string(series.threads) + " x " + std::to_string(series.packets);
    row("lumotx -> lumorx " + name + ": complete runs",
        std::to_string(complete) + " of " + std::to_string(series.runs));
    row("  received, median / lowest (%)",
        number(median(shares), "%.2f") + " / " +
            number(*std::min_element(shares.begin(), shares.end()), "%.2f"));
    row("  client's end to empty queue, median / most (s)",
        number(median(backlogs), "%.3f") + " / " +
            number(*std::max_element(backlogs.begin(), backlogs.end()), "%.3f"));
    row("  empty queue to count lines, median / most (s)",
        number(median(delays), "%.3f") + " / " +
            number(*std::max_element(delays.begin(), delays.end()), "%.3f"));
  }
  if (!server.errors().empty()) std::printf("lumorx said: %s", server.errors().c_str());
}

}  // namespace
}  // namespace lumo

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <lumorx> <lumotx> [drain|sender|end-to-end]\n", argv[0]);
    return 2;
  }
  if (::geteuid() != 0) {
    std::printf("not root: receive queues are capped at net.core.rmem_max\n");
  }
  // A third argument picks one part: drain, sender or end-to-end.
  const std::string part = argc > 3 ? argv[3] : "";
  std::printf("%-48s %16s %16s %7s\n", "loopback", "lumo", "reference", "ratio");
  if (part.empty() || part == "drain") lumo::drain_benchmark();
  if (part.empty() || part == "sender") lumo::sender_benchmark();
  if (part.empty() || part == "end-to-end") lumo::end_to_end_benchmark(argv[1], argv[2]);
  return 0;
}
