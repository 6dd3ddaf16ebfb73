// The real programs end to end, and how soon a stop gives "Finish".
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

// The real lumotx against the real lumorx.
void end_to_end_benchmark(const std::string& lumorx, const std::string& lumotx,
                          const std::vector<std::string>& as, const std::string& who,
                          const std::string& address) {
  const std::uint16_t port = testing::free_udp_port();
  // The words of `as` go ahead of lumorx, so that command starts it; when `as` is empty, lumorx is
  // started directly.
  std::vector<std::string> command = as;
  command.push_back(lumorx);
  command.push_back(std::to_string(port));
  Process server(command, Output::terminal);
  // Clients start only after this line has been seen, so that lumorx is there to take the first
  // announcement.
  if (!server.read_until("Waiting ...\n", 10s)) {
    row("lumorx did not start", server.errors());
    return;
  }
  struct Series {
    int threads;
    int packets;
    int runs;
  };
  // One lumorx measures all the runs in turn: 20 of 10000 datagrams, then 5 of 1000000.
  for (const Series series : {Series{10, 1000, 20}, Series{100, 10000, 5}}) {
    const long expected = static_cast<long>(series.threads) * series.packets;
    int complete = 0;
    std::vector<double> shares;
    std::vector<double> backlogs;
    std::vector<double> delays;
    for (int run = 0; run < series.runs; ++run) {
      // Taken before the client starts, since lumorx may print this run's count before
      // `client.wait` returns; the output of earlier runs lies ahead of this offset.
      const std::size_t from = server.output().size();
      Process client({lumotx, address, std::to_string(port), std::to_string(series.threads),
                      std::to_string(series.packets)});
      client.wait(120s);
      // The time after the client's end is split where the queue empties: until then lumorx still
      // has a backlog to read, and afterwards only its result is awaited. The poll does not sleep,
      // which keeps that moment sharp, and it gives up after 600 s.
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
      // Measured once the count lines have been found, so it also holds any read timeouts lumorx
      // runs out for lost datagrams.
      delays.push_back(seconds_since(drained));
      // Compared as whole numbers because the printed share hides small losses: 999999 of 1000000
      // is 99.9999 %, which prints as 100.00.
      complete += *received == expected;
      shares.push_back(100.0 * static_cast<double>(*received) / static_cast<double>(expected));
    }
    const std::string name =
        std::to_string(series.threads) + " x " + std::to_string(series.packets);
    std::string runs_row = "lumotx -> lumorx";
    runs_row.append(who).append(" ").append(name).append(": complete runs");
    row(runs_row, std::to_string(complete) + " of " + std::to_string(series.runs));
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
  // Each sample needs a lumorx of its own, as the stop signal ends it.
  for (int run = 0; run < 10; ++run) {
    for (const bool drain : {false, true}) {
      const std::uint16_t port = testing::free_udp_port();
      Process server({lumorx, std::to_string(port)}, Output::terminal);
      if (!server.read_until("Waiting ...\n", 10s)) return row("lumorx did not start", "");
      if (drain) {
        UdpSocket sender;
        // Announces the same figures as the burst that follows, so that lumorx is already in its
        // reading phase when it is held; the datagrams of the lumotx below then pile up for that
        // phase to drain.
        must(sender.send(fill_announcement({100, 10000}), testing::loopback(port)),
             "cannot announce");
        if (!server.read_until("Reading ...\n", 10s)) return row("no reading phase", "");
        // A stopped process keeps its socket open, so the kernel goes on queueing datagrams while
        // nothing reads them.
        server.signal(SIGSTOP);
        Process client({lumotx, "127.0.0.1", std::to_string(port), "100", "10000"});
        client.wait(60s);
        server.signal(SIGCONT);
      }
      // In a drain the clock starts after SIGCONT, which leaves out the time lumorx was held; in
      // both cases it starts before SIGINT, so the signal's delivery counts.
      const auto signalled = Clock::now();
      server.signal(SIGINT);
      if (!server.read_until("Finish\n", 20s)) return row("no Finish", "");
      (drain ? draining : waiting).push_back(1000 * seconds_since(signalled));
      // The sample is already taken, so the time lumorx needs to exit after "Finish" is not part
      // of it.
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

}  // namespace lumo::bench
