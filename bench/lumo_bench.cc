// Benchmark, on loopback only: how fast lumorx drains a burst, of trains
// and of single datagrams, beside a receiver of the plain one-wait-one-read
// design; how fast the sender threads send beside a plain sendto loop and a
// bare loop of trains; what the measuring loop receives on a queue of an
// ordinary user's stock size; the real programs as whole processes beside
// bare C programs; and what the real programs measure end to end,
// also run as an ordinary user that holds only the queue's capability. Run
// by hand (`make bench`), as root; it prints one table.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/bench_support.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <lumorx> <lumotx> <bare_sender> <bare_receiver> "
                 "[drain|sender|process|stock-queue|stop|end-to-end|ipv6|capability]\n",
                 argv[0]);
    return 2;
  }
  if (::geteuid() != 0) {
    std::printf("not root: receive queues are capped at net.core.rmem_max\n");
  }
  // A third argument picks one part.
  const std::string part = argc > 5 ? argv[5] : "";
  std::printf("%-48s %16s %16s %7s\n", "loopback", "lumo", "reference", "ratio");
  if (part.empty() || part == "drain") lumo::bench::drain_benchmark();
  if (part.empty() || part == "sender") lumo::bench::sender_benchmark();
  if (part.empty() || part == "process") {
    lumo::bench::process_benchmark(argv[1], argv[2], argv[3], argv[4]);
  }
  if (part.empty() || part == "stock-queue") lumo::bench::stock_queue_benchmark(argv[2]);
  if (part.empty() || part == "stop") lumo::bench::stop_benchmark(argv[1], argv[2]);
  if (part.empty() || part == "end-to-end") lumo::bench::end_to_end_benchmark(argv[1], argv[2]);
  if (part.empty() || part == "ipv6") {
    lumo::bench::end_to_end_benchmark(argv[1], argv[2], {}, " over ::1", "::1");
  }
  // An ordinary user (uid 65534) that holds only the queue's capability.
  if ((part.empty() || part == "capability") && ::geteuid() == 0) {
    lumo::bench::end_to_end_benchmark(
        argv[1], argv[2],
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         "--inh-caps=+net_admin", "--ambient-caps=+net_admin"},
        " (uid 65534, cap_net_admin)");
  }
  return 0;
}
