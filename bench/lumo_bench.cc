// Benchmark, on loopback only: how fast lumorx drains a burst, of trains
// and of single datagrams, beside a receiver of the plain one-wait-one-read
// design; how fast the sender threads send beside a plain sendto loop and a
// bare loop of trains; what the measuring loop receives on a queue of an
// ordinary user's stock size; and what the real programs measure end to end,
// also run as an ordinary user that holds only the queue's capability. Run
// by hand (`make bench`), as root; it prints one table.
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

// A loopback receiver: with `sized`, its queue sized as lumorx sizes it;
// with `coalescing`, taking trains as lumorx does.
UdpSocket receiver(bool sized, bool coalescing = false) {
  UdpSocket socket;
  socket.bind(0, htonl(INADDR_LOOPBACK));
  if (coalescing) socket.enable_coalesced_reads();
  if (sized) size_receive_queue(socket);
  return socket;
}

void fill_queue(std::uint16_t port, std::int32_t threads, std::int32_t packets,
                SendPath path = FIRST_SEND_PATH) {
  const Measurement measurement = measurement_to(port, threads, packets);
  for (std::int32_t thread = 0; thread < threads; ++thread) {
    sender_thread(thread, measurement, path);
  }
}

void drain_benchmark() {
  constexpr std::int32_t threads = 20;
  constexpr std::int32_t packets = 10000;
  const InitialMessage announced{threads, packets};
  const volatile std::sig_atomic_t never = 0;
  ReadingPhase phase;
  DatagramStream stream;

  // From a full queue, the same size for all: only the reading differs.
  // lumorx reads trains where a segmenting sender filled the queue, and
  // single datagrams in batches where the queue holds them one by one.
  std::vector<double> trains;
  std::vector<double> ours;
  std::vector<double> plain;
  for (int round = 0; round < 5; ++round) {
    UdpSocket t = receiver(true, true);
    fill_queue(t.local_port(), threads, packets, SendPath::trains);
    auto start = Clock::now();
    PhaseResult result = phase.run(t, stream, announced, LoopSettings{}, never);
    trains.push_back(result.received / seconds_since(start));

    UdpSocket a = receiver(true);
    fill_queue(a.local_port(), threads, packets, SendPath::batches);
    start = Clock::now();
    result = phase.run(a, stream, announced, LoopSettings{}, never);
    ours.push_back(result.received / seconds_since(start));

    UdpSocket b = receiver(true);
    fill_queue(b.local_port(), threads, packets, SendPath::batches);
    const PlainResult reference = plain_phase(b, announced, 1s, false);
    plain.push_back(reference.received / reference.seconds);
  }
  row("drain of 200000 queued in trains (datagrams/s)", number(median(trains)),
      number(median(ours)), number(median(trains) / median(ours), "%.2f"));
  row("  the same queued singly, beside one read per wait", number(median(ours)),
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
    const PhaseResult result = phase.run(
        a, stream, burst, LoopSettings{.wait_timeout = 10s, .read_timeout = read_timeout}, never);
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
    socket.set_segment_size(DATAGRAM_SIZE);
    Datagram train[TRAIN_DATAGRAMS];
    std::fill(std::begin(train), std::end(train), fill_test_message(index));
    for (std::int32_t next = 0; next < packets; next += TRAIN_DATAGRAMS) {
      const int count = std::min<std::int32_t>(TRAIN_DATAGRAMS, packets - next);
      for (int i = 0; i < count; ++i) set_packet(train[i], next + i);
      socket.send_train(train, count, to);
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
    const Measurement measurement = measurement_to(0, threads, packets);
    std::vector<double> ours, plain, bare, over_plain, over_bare;
    for (int round = 0; round < 7; ++round) {
      ours.push_back(rate([&](int i, const sockaddr_in& to) {
        Measurement own = measurement;
        own.server_address = to;
        sender_thread(i, own);
      }));
      plain.push_back(rate(plain_send));
      bare.push_back(rate(bare_trains));
      over_plain.push_back(ours.back() / plain.back());
      over_bare.push_back(ours.back() / bare.back());
    }
    const std::string name = "sender, " + std::to_string(threads) + " threads x 10000";
    row(name + " (datagrams/s)", number(median(ours)), number(median(plain)),
        number(median(over_plain), "%.2f"));
    row("  beside a bare loop of trains", number(median(ours)), number(median(bare)),
        number(median(over_bare), "%.2f"));
  }
}

// The measuring loop on a socket of its own whose queue is what an ordinary
// user gets from a stock net.core.rmem_max, measuring the real lumotx; for
// reference the same queue taking one datagram per entry.
void stock_queue_benchmark(const std::string& lumotx) {
  constexpr int STOCK_RMEM_MAX = 212992;
  constexpr int runs = 20;
  ReadingPhase phase;
  DatagramStream stream;
  // The share of one run received, or nothing.
  const auto one_run = [&](bool coalescing) -> std::optional<double> {
    UdpSocket socket;
    socket.bind(0, htonl(INADDR_LOOPBACK));
    if (coalescing) socket.enable_coalesced_reads();
    socket.request_receive_buffer(STOCK_RMEM_MAX);
    Process client({lumotx, "127.0.0.1", std::to_string(socket.local_port())});
    std::optional<InitialMessage> announced;
    Datagram datagram;
    while (!announced && socket.wait_readable(10s) == WaitResult::readable &&
           stream.read(socket, 1)) {
      const long length = stream.take(datagram);
      announced = check_announcement(length, datagram);
    }
    if (!announced) return std::nullopt;
    // What the host dropped costs the phase one timeout each; once the
    // client is done and the queue is empty, nothing more can arrive, and
    // the phase is stopped with its count.
    volatile std::sig_atomic_t done = 0;
    std::thread watcher([&] {
      client.wait(60s);
      testing::wait_until_drained(socket.local_port());
      std::this_thread::sleep_for(100ms);
      done = 1;
    });
    const PhaseResult result = phase.run(
        socket, stream, *announced, LoopSettings{.wait_timeout = 10s, .read_timeout = 20ms}, done);
    watcher.join();
    while (stream.pending()) stream.take(datagram);
    return 100.0 * result.received / (announced->threads * announced->packets);
  };
  std::vector<double> shares[2];
  int complete[2] = {0, 0};
  for (int run = 0; run < runs; ++run) {
    for (const bool coalescing : {true, false}) {
      const std::optional<double> share = one_run(coalescing);
      if (!share) {
        row("no announcement from lumotx", "");
        return;
      }
      shares[coalescing].push_back(*share);
      complete[coalescing] += *share == 100.0;
    }
  }
  row("stock queue (425984 bytes), 10 x 1000: complete runs",
      std::to_string(complete[1]) + " of " + std::to_string(runs),
      std::to_string(complete[0]) + " of " + std::to_string(runs));
  const auto summary = [](const std::vector<double>& values) {
    return number(median(values), "%.2f") + " / " +
           number(*std::min_element(values.begin(), values.end()), "%.2f");
  };
  row("  received, median / lowest (%)", summary(shares[1]), summary(shares[0]));
}

// The real lumotx against the real lumorx.
void end_to_end_benchmark(const std::string& lumorx, const std::string& lumotx,
                          const std::vector<std::string>& as = {}, const std::string& who = "",
                          const std::string& address = "127.0.0.1") {
  const std::uint16_t port = testing::free_udp_port();
  std::vector<std::string> command = as;
  command.push_back(lumorx);
  command.push_back(std::to_string(port));
  Process server(command, Output::terminal);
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
      Process client({lumotx, address, std::to_string(port), std::to_string(series.threads),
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
    row("lumotx -> lumorx" + who + " " + name + ": complete runs",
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

// The time from a stop signal to "Finish" on lumorx's terminal: while it
// waits for an announcement, and while it drains a queue that holds a burst
// of 100 x 10000 from lumotx (queued while lumorx was held with SIGSTOP; the
// stop follows SIGCONT at once).
void stop_benchmark(const std::string& lumorx, const std::string& lumotx) {
  std::vector<double> waiting, draining;
  for (int run = 0; run < 10; ++run) {
    for (const bool drain : {false, true}) {
      const std::uint16_t port = testing::free_udp_port();
      Process server({lumorx, std::to_string(port)}, Output::terminal);
      if (!server.read_until("Waiting ...\n", 10s)) return row("lumorx did not start", "");
      if (drain) {
        UdpSocket sender;
        sender.send(fill_announcement({100, 10000}), testing::loopback(port));
        if (!server.read_until("Reading ...\n", 10s)) return row("no reading phase", "");
        server.signal(SIGSTOP);
        Process client({lumotx, "127.0.0.1", std::to_string(port), "100", "10000"});
        client.wait(60s);
        server.signal(SIGCONT);
      }
      const auto signalled = Clock::now();
      server.signal(SIGINT);
      if (!server.read_until("Finish\n", 20s)) return row("no Finish", "");
      (drain ? draining : waiting).push_back(1000 * seconds_since(signalled));
      server.wait();
    }
  }
  const auto summary = [](const std::vector<double>& values) {
    return number(median(values), "%.2f") + " / " +
           number(*std::max_element(values.begin(), values.end()), "%.2f");
  };
  row("stop to Finish while waiting, median / most (ms)", summary(waiting));
  row("  during a drain of 100 x 10000", summary(draining));
}

}  // namespace
}  // namespace lumo

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: %s <lumorx> <lumotx> [drain|sender|stock-queue|stop|end-to-end|ipv6|capability]\n",
        argv[0]);
    return 2;
  }
  if (::geteuid() != 0) {
    std::printf("not root: receive queues are capped at net.core.rmem_max\n");
  }
  // A third argument picks one part.
  const std::string part = argc > 3 ? argv[3] : "";
  std::printf("%-48s %16s %16s %7s\n", "loopback", "lumo", "reference", "ratio");
  if (part.empty() || part == "drain") lumo::drain_benchmark();
  if (part.empty() || part == "sender") lumo::sender_benchmark();
  if (part.empty() || part == "stock-queue") lumo::stock_queue_benchmark(argv[2]);
  if (part.empty() || part == "stop") lumo::stop_benchmark(argv[1], argv[2]);
  if (part.empty() || part == "end-to-end") lumo::end_to_end_benchmark(argv[1], argv[2]);
  if (part.empty() || part == "ipv6") {
    lumo::end_to_end_benchmark(argv[1], argv[2], {}, " over ::1", "::1");
  }
  // An ordinary user (uid 65534) that holds only the queue's capability.
  if ((part.empty() || part == "capability") && ::geteuid() == 0) {
    lumo::end_to_end_benchmark(
        argv[1], argv[2],
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         "--inh-caps=+net_admin", "--ambient-caps=+net_admin"},
        " (uid 65534, cap_net_admin)");
  }
  return 0;
}
