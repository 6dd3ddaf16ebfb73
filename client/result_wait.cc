/*
 * Waits on a UDP socket for the one result that belongs to a given burst, and words the outcome
 * for the user. The wait reads datagrams until one matches, a read fails for good or the time runs
 * out. What it gathers, including the count of results passed over, is what the explanation of a
 * missing result is later built from. The burst identity that tells results apart is drawn at
 * random here too.
 */
#include "client/result_wait.h"

#include <cerrno>
#include <cstdio>
#include <random>

namespace lumo {

ResultWait wait_for_result(const UdpSocket& socket, const InitialMessage& announced,
                           std::uint64_t identity, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole wait, on a clock that never steps back: datagrams passed over do
  // not extend it.
  const Clock::time_point deadline = Clock::now() + limit;
  ResultWait wait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is cut to whole milliseconds, so less than one counts as run out; the error is
    // then still ok.
    if (left.count() <= 0) return wait;
    // An error the network sent back (no one listens) makes the socket
    // ready too, and fails the read.
    if (socket.wait_readable(left) != WaitResult::readable) continue;
    // One byte more than a result, so that a longer datagram shows as such.
    std::uint8_t bytes[RESULT_SIZE + 1];
    const Result<long> got = socket.receive_bytes(bytes, sizeof bytes);
    if (!got.ok()) {
      const int error = got.status().number();
      // Nothing was read, but the socket still works: wait again for the time left.
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      wait.error = got.status();
      return wait;
    }
    const long length = got.value();
    ResultDatagram datagram{};
    std::memcpy(datagram.data(), bytes, datagram.size());
    // The copy has the full size whatever arrived, so the received length goes along to be
    // checked.
    const std::optional<ResultMessage> result = check_result(length, datagram);
    if (!result) continue;
    // The identity alone is not enough: the counts must also be those announced.
    if (result->burst == identity && result->threads == announced.threads &&
        result->packets == announced.packets) {
      wait.result = result;
      return wait;
    }
    ++wait.others;
  }
}

std::uint64_t new_burst_identity() {
  std::random_device source;
  // Two 32-bit draws fill the upper and the lower half.
  return std::uint64_t{source()} << 32 | source();
}

std::string result_lines(const ResultMessage& result) {
  // Widened before the multiplication; 100 threads of 10000 packets expect 1000000, and 987654
  // received leave 12346 lost, 1.23%.
  const long expected = static_cast<long>(result.threads) * result.packets;
  const long lost = expected - result.received;
  char text[256];
  std::snprintf(text, sizeof text,
                "Expected number of packets - %ld\nReceived number of packets - %d\n"
                "Lost number of packets     - %ld (%.2f%%)\n",
                expected, result.received, lost,
                100.0 * static_cast<double>(lost) / static_cast<double>(expected));
  return text;
}

std::string no_result_reason(const ResultWait& wait, const SocketAddress& server,
                             std::chrono::seconds limit, bool results_came) {
  // Tested before other errors, as a refusal has a plainer explanation than the system's text.
  if (wait.error.number() == ECONNREFUSED) {
    return "no result: nothing listens on UDP port " + std::to_string(server.port()) + " of " +
           server.text();
  }
  const std::string others = wait.others == 0
                                 ? std::string()
                                 : " (" + std::to_string(wait.others) +
                                       (wait.others == 1 ? " result" : " results") +
                                       " of another burst, late or forged, passed over)";
  if (!wait.error.ok()) return "no result: " + wait.error.text() + others;
  if (results_came) {
    return "no result within " + std::to_string(limit.count()) +
           " s, where earlier ones came: the result or the announcement was lost on the path, "
           "which loses datagrams" +
           others;
  }
  return "no result within " + std::to_string(limit.count()) +
         " s: lumorx must run with --reply, and with --idle on a lossy path" + others;
}

}  // namespace lumo
