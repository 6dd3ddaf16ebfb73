/*
 * Waits on the announcement's socket for the result that belongs to one burst, and words what came
 * or why nothing did. wait_for_result takes one datagram per turn until its deadline, answers
 * questions for send times from the caller's table, and puts the rest through checks of key,
 * arrival time and burst. What fails these checks is counted in ResultWait without ending the
 * wait. no_result_reason later reads those counts and the first error kept, while result_lines
 * prints a result that did come.
 */
#include "client/result_wait.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <thread>

#include "common/delay_result.h"
#include "common/keyed_datagram.h"

namespace lumo {

bool from_the_path(const ErrorReport& report, const SocketAddress& server) {
  if (!report.from_network) return true;
  if (report.error == ECONNREFUSED) return same_host(report.offender, server);
  return true;
}

namespace {

// Notes the error that failed a read: the reports queued with it, each
// from the path or not; where the system queues none, the error itself.
void note_error(const UdpSocket& socket, const Status& failed, const SocketAddress& server,
                ResultWait& wait) {
  // Tells an empty error queue apart from one that held only errors from off the path: the read's
  // own error stands in just for the empty one, else a forged error would get in as the reason.
  bool reported = false;
  while (const std::optional<ErrorReport> report = take_error_report(socket)) {
    reported = true;
    if (!from_the_path(*report, server)) {
      ++wait.forged_errors;
    } else if (wait.error.ok()) {
      // The first error from the path is kept; later ones are drained from the queue but change
      // nothing.
      wait.error = Status::failure(report->error);
    }
  }
  if (!reported && wait.error.ok()) wait.error = failed;
}

}  // namespace

ResultWait wait_for_result(const UdpSocket& socket, const InitialMessage& announced,
                           std::uint64_t identity, std::chrono::milliseconds limit,
                           const WaitFor& against) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so that datagrams passed over and errors cannot stretch the wait however many
  // arrive.
  const Clock::time_point deadline = Clock::now() + limit;
  ResultWait wait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions of a millisecond, so the wait ends when less than one whole
    // millisecond is left. Each `continue` below comes back through this check.
    if (left.count() <= 0) return wait;
    // An error the network sent back (no one listens) makes the socket
    // ready too, and fails the read.
    if (socket.wait_readable(left) != WaitResult::readable) continue;
    // One byte more than a result (or a question for the send times), so
    // that a longer datagram shows as such.
    std::uint8_t bytes[TIMES_SIZE + 1];
    // The longest datagram that can be expected here: questions are as long as TIMES_SIZE and are
    // looked for only with a table or a delay asked for, otherwise the key decides between a keyed
    // and a plain result.
    const long most = !against.table.empty() || against.delay ? TIMES_SIZE
                      : against.key.empty()                   ? RESULT_SIZE
                                                              : KEYED_SIZE;
    std::chrono::nanoseconds arrival{0};
    const Result<long> got =
        receive_stamped(socket, bytes, static_cast<std::size_t>(most) + 1, arrival);
    if (!got.ok()) {
      const int error = got.status().number();
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      // Reading the queued reports here also clears them; the short sleep that follows keeps a run
      // of failing reads from spinning the processor.
      note_error(socket, got.status(), against.server, wait);
      // The wait goes on: an error from anywhere cannot end it.
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
      continue;
    }
    long length = got.value();
    // Length alone marks a question, so a datagram of this size is never tried as a result. One
    // that fails its check, or whose `first` lies outside the table, gets no answer.
    if (length == TIMES_SIZE) {
      if (const std::optional<TimesRequest> asked =
              check_times_request(length, bytes, identity, against.key);
          asked && static_cast<std::size_t>(asked->first) < against.table.size()) {
        const TimesDatagram& answer = against.table[static_cast<std::size_t>(asked->first)];
        if (socket.send_bytes(answer.data(), answer.size(), against.server).ok()) {
          ++wait.times_answered;
        }
      }
      continue;
    }
    std::optional<ResultMessage> result;
    std::optional<DelayFigures> figures;
    // The length decides which form is read, so a plain result is still accepted when the delay
    // was asked for. The key changes the expected length as well.
    const bool with_delay = against.delay && length == delay_result_size(!against.key.empty());
    if (with_delay) {
      const std::optional<DelayResult> read = check_delay_result(length, bytes, against.key);
      if (read) {
        result = read->result;
        figures = read->delay;
      } else if (!against.key.empty()) {
        ++wait.unauthenticated;
        continue;
      }
    } else {
      if (!against.key.empty()) {
        if (!keyed_result(length, bytes, against.key)) {
          ++wait.unauthenticated;
          continue;
        }
        // The hash has been checked, so the rest is read as a plain result, and check_result must
        // see a plain result's length.
        length = RESULT_SIZE;
      }
      ResultDatagram datagram{};
      std::memcpy(datagram.data(), bytes, datagram.size());
      result = check_result(length, datagram);
    }
    if (!result) continue;
    // Before the burst's last datagram had left, no server can have counted
    // it: the system's time of arrival, set on the steady clock.
    if (arrival.count() != 0 && against.burst_ended != Clock::time_point{}) {
      // The arrival stamp is on the system clock and burst_ended on the steady one, so the
      // datagram's age is carried across: a stamp 40 ms old becomes the steady clock's now less 40
      // ms. Without a stamp or a known end of the burst the check is skipped.
      const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
      const Clock::time_point arrived =
          Clock::now() - std::chrono::duration_cast<Clock::duration>(since_epoch - arrival);
      if (arrived < against.burst_ended) {
        ++wait.early;
        continue;
      }
    }
    // The identity alone is not enough: the counts must also match the announcement, or the result
    // is put down to another burst.
    if (result->burst == identity && result->threads == announced.threads &&
        result->packets == announced.packets) {
      wait.result = result;
      wait.queueing_delay = figures;
      wait.delay_came = with_delay;
      // Where the end of the burst is not known, `deadline - limit` gives back the moment the wait
      // began, and the delay is measured from there.
      wait.delay = std::chrono::duration_cast<std::chrono::milliseconds>(
          Clock::now() -
          (against.burst_ended != Clock::time_point{} ? against.burst_ended : deadline - limit));
      return wait;
    }
    ++wait.others;
  }
}

std::uint64_t new_burst_identity() {
  std::random_device source;
  // Two 32-bit draws make the high and low halves; which is drawn first does not matter.
  return std::uint64_t{source()} << 32 | source();
}

std::string result_lines(const ResultMessage& result) {
  // Widened before the product, so that threads times packets is not computed as an int. With 4
  // threads of 250 packets and 990 received, 1000 were expected and 10 (1.00%) lost.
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
                             std::chrono::milliseconds limit, bool results_came) {
  // Whole seconds as --wait gives them, else to a tenth, or milliseconds
  // below a second.
  char within[64];
  // So 30000 ms reads "30 s", 430 ms "430 ms" and 1720 ms "1.7 s".
  if (limit.count() % 1000 == 0) {
    std::snprintf(within, sizeof within, "%lld s", static_cast<long long>(limit.count() / 1000));
  } else if (limit.count() < 1000) {
    std::snprintf(within, sizeof within, "%lld ms", static_cast<long long>(limit.count()));
  } else {
    std::snprintf(within, sizeof within, "%.1f s", static_cast<double>(limit.count()) / 1000);
  }
  // Each kind of datagram or error passed over adds its own bracketed remark, and the remarks end
  // whichever reason is returned below.
  std::string others = wait.others == 0 ? std::string()
                                        : " (" + std::to_string(wait.others) +
                                              (wait.others == 1 ? " result" : " results") +
                                              " of another burst, late or forged, passed over)";
  if (wait.early > 0) {
    others += " (" + std::to_string(wait.early) + (wait.early == 1 ? " result" : " results") +
              " that arrived before the burst had left, forged, passed over)";
  }
  if (wait.unauthenticated > 0) {
    others += " (" + std::to_string(wait.unauthenticated) +
              (wait.unauthenticated == 1 ? " result" : " results") +
              " without this key's hash, forged or from a lumorx without --key-file, passed "
              "over)";
  }
  if (wait.forged_errors > 0) {
    others += " (" + std::to_string(wait.forged_errors) +
              (wait.forged_errors == 1 ? " error" : " errors") +
              " sent back from off the path, forged, passed over)";
  }
  // An error from the path outranks a plain timeout, and a refusal is put in words of its own.
  // Only without an error do earlier results matter: they show that lumorx replies, so the advice
  // on its options is left out.
  if (wait.error.number() == ECONNREFUSED) {
    return "no result: nothing listens on UDP port " + std::to_string(server.port()) + " of " +
           server.text() + others;
  }
  if (!wait.error.ok()) return "no result: " + wait.error.text() + others;
  if (results_came) {
    return std::string("no result within ") + within +
           ", where earlier ones came: the result or the announcement was lost on the path, "
           "which loses datagrams" +
           others;
  }
  return std::string("no result within ") + within +
         ": lumorx must run with --reply, and with --idle on a lossy path" + others;
}

}  // namespace lumo
