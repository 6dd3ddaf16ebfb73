// How fast lumorx drains a queued burst, and what it receives on a queue of
// an ordinary user's stock size.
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
#include "server/allow_list.h"
#include "server/reading_phase.h"
#include "server/receive_queue.h"
#include "tests/support.h"

namespace lumo::bench {

using namespace std::chrono_literals;
using testing::Output;
using testing::Process;

void drain_benchmark() {
  constexpr std::int32_t threads = 20;
  constexpr std::int32_t packets = 10000;
  const InitialMessage announced{threads, packets};
  const StopFlag never;
  ReadingPhase phase;
  DatagramStream stream;

  // From a full queue, the same size for all: only the reading differs.
  // lumorx reads trains where a segmenting sender filled the queue, and
  // single datagrams in batches where the queue holds them one by one.
  std::vector<double> trains;
  std::vector<double> bare_trains;
  std::vector<double> train_ratios;
  std::vector<double> ours;
  std::vector<double> bare_singles;
  std::vector<double> single_ratios;
  std::vector<double> plain;
  // lumorx's singles with each read's traffic class noted, as for the
  // results file or the loss map.
  std::vector<double> classed, classed_ratios;
  // The same bare loops, noting each read's source.
  std::vector<double> sourced_trains, sourced_train_ratios, sourced_singles, sourced_single_ratios;
  // Singles from a known announcer, each read's source set beside an allow
  // list of 10000 prefixes (the last of them holding loopback), beside the
  // same without a list.
  std::vector<double> listed, listed_ratios;
  // Trains and singles with each counted datagram's arrival noted, for
  // the queueing delay.
  std::vector<double> noted_trains, noted_train_ratios, noted_singles, noted_single_ratios;
  std::vector<Prefix> prefixes;
  prefixes.reserve(10000);
  for (int i = 0; i < 9999; ++i) {
    prefixes.push_back(
        *parse_prefix("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24"));
  }
  prefixes.push_back(*parse_prefix("127.0.0.0/8"));
  LoopSettings many_prefixes;
  many_prefixes.admission.allow = AllowList(prefixes);
  const SocketAddress announcer(testing::loopback(9));
  for (int round = 0; round < 7; ++round) {
    UdpSocket t = lumorx_receiver();
    fill_queue(t.local_port(), threads, packets, SendPath::trains);
    auto start = Clock::now();
    PhaseResult result = phase.run(t, stream, announced, LoopSettings{}, never);
    trains.push_back(result.received / seconds_since(start));
    // The same queue read by a bare loop that only counts.
    UdpSocket bt = receiver(true, true);
    fill_queue(bt.local_port(), threads, packets, SendPath::trains);
    const PlainResult bare = bare_drain(bt, threads * packets);
    bare_trains.push_back(bare.received / bare.seconds);
    train_ratios.push_back(trains.back() / bare_trains.back());
    UdpSocket st = receiver(true, true);
    fill_queue(st.local_port(), threads, packets, SendPath::trains);
    const PlainResult sourced = bare_drain(st, threads * packets, true);
    sourced_trains.push_back(sourced.received / sourced.seconds);
    sourced_train_ratios.push_back(trains.back() / sourced_trains.back());
    UdpSocket bs = receiver(true);
    fill_queue(bs.local_port(), threads, packets, SendPath::batches);
    const PlainResult bare_single = bare_drain(bs, threads * packets);
    bare_singles.push_back(bare_single.received / bare_single.seconds);
    UdpSocket ss = receiver(true);
    fill_queue(ss.local_port(), threads, packets, SendPath::batches);
    const PlainResult sourced_single = bare_drain(ss, threads * packets, true);
    sourced_singles.push_back(sourced_single.received / sourced_single.seconds);

    UdpSocket a = lumorx_receiver();
    fill_queue(a.local_port(), threads, packets, SendPath::batches);
    start = Clock::now();
    result = phase.run(a, stream, announced, LoopSettings{}, never);
    ours.push_back(result.received / seconds_since(start));
    single_ratios.push_back(ours.back() / bare_singles.back());
    sourced_single_ratios.push_back(ours.back() / sourced_singles.back());

    UdpSocket nt = lumorx_receiver();
    fill_queue(nt.local_port(), threads, packets, SendPath::trains);
    start = Clock::now();
    result = phase.run(nt, stream, announced, LoopSettings{}, never, {}, true);
    noted_trains.push_back(result.received / seconds_since(start));
    noted_train_ratios.push_back(noted_trains.back() / bare_trains.back());
    UdpSocket ns = lumorx_receiver();
    fill_queue(ns.local_port(), threads, packets, SendPath::batches);
    start = Clock::now();
    result = phase.run(ns, stream, announced, LoopSettings{}, never, {}, true);
    noted_singles.push_back(result.received / seconds_since(start));
    noted_single_ratios.push_back(noted_singles.back() / bare_singles.back());

    UdpSocket c = lumorx_receiver(true);
    fill_queue(c.local_port(), threads, packets, SendPath::batches);
    start = Clock::now();
    result = phase.run(c, stream, announced, LoopSettings{}, never);
    classed.push_back(result.received / seconds_since(start));
    classed_ratios.push_back(classed.back() / bare_singles.back());

    UdpSocket b = receiver(true);
    fill_queue(b.local_port(), threads, packets, SendPath::batches);
    const PlainResult reference = plain_phase(b, announced, 1s, false);
    plain.push_back(reference.received / reference.seconds);

    UdpSocket u = lumorx_receiver();
    fill_queue(u.local_port(), threads, packets, SendPath::batches);
    start = Clock::now();
    result = phase.run(u, stream, announced, LoopSettings{}, never, announcer);
    const double unlisted = result.received / seconds_since(start);
    UdpSocket l = lumorx_receiver();
    fill_queue(l.local_port(), threads, packets, SendPath::batches);
    start = Clock::now();
    result = phase.run(l, stream, announced, many_prefixes, never, announcer);
    listed.push_back(result.received / seconds_since(start));
    listed_ratios.push_back(listed.back() / unlisted);
  }
  const auto spread = [](const std::vector<double>& ratios) {
    return number(*std::min_element(ratios.begin(), ratios.end()), "%.2f") + " / " +
           number(median(ratios), "%.2f") + " / " +
           number(*std::max_element(ratios.begin(), ratios.end()), "%.2f");
  };
  row("drain of 200000 queued in trains, beside a bare loop", number(median(trains)),
      number(median(bare_trains)), spread(train_ratios));
  row("  beside a bare loop that notes sources", number(median(trains)),
      number(median(sourced_trains)), spread(sourced_train_ratios));
  row("drain of 200000 queued singly, beside a bare loop", number(median(ours)),
      number(median(bare_singles)), spread(single_ratios));
  row("  beside a bare loop that notes sources", number(median(ours)),
      number(median(sourced_singles)), spread(sourced_single_ratios));
  row("  with each read's class noted, beside a bare loop", number(median(classed)),
      number(median(bare_singles)), spread(classed_ratios));
  row("  with 10000 --allow prefixes, beside none", number(median(listed)), "",
      spread(listed_ratios));
  row("in trains, each arrival noted, beside a bare loop", number(median(noted_trains)),
      number(median(bare_trains)), spread(noted_train_ratios));
  row("singly, each arrival noted, beside a bare loop", number(median(noted_singles)),
      number(median(bare_singles)), spread(noted_single_ratios));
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
    UdpSocket a = lumorx_receiver();
    const BurstPlan to_a = measurement_to(a.local_port(), burst_threads, packets);
    std::thread senders_a(
        [&] { on_threads(burst_threads, [&](int i) { sender_thread(i, to_a); }); });
    const auto start = Clock::now();
    const PhaseResult result = phase.run(
        a, stream, burst,
        LoopSettings{.times = {.wait_timeout = 10s, .read_timeout = read_timeout}}, never);
    // Every iteration that did not read a datagram was one timeout at the end.
    const double spent =
        seconds_since(start) -
        (result.iterations - result.received) * std::chrono::duration<double>(read_timeout).count();
    senders_a.join();
    ours_rate.push_back(result.received / spent);
    ours_share.push_back(100.0 * result.received / expected);

    UdpSocket b = receiver(false);
    const BurstPlan to_b = measurement_to(b.local_port(), burst_threads, packets);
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
    must(socket.bind(0, htonl(INADDR_LOOPBACK)), "cannot bind a receiver");
    if (coalescing) must(socket.enable_coalesced_reads(), "no coalesced reads");
    must(socket.request_receive_buffer(STOCK_RMEM_MAX).status(), "cannot size the queue");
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
    StopFlag done;
    std::thread watcher([&] {
      client.wait(60s);
      testing::wait_until_drained(socket.local_port());
      std::this_thread::sleep_for(100ms);
      done.request();
    });
    const PhaseResult result =
        phase.run(socket, stream, *announced,
                  LoopSettings{.times = {.wait_timeout = 10s, .read_timeout = 20ms}}, done);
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

}  // namespace lumo::bench
