// How long a search waits for each trial's result. Results cross the path
// under test, which loses datagrams: a lost result should cost a moment,
// not the whole --wait. Once results have come, their delays (from the
// burst's last datagram to the result) say how long the next one may take:
// a whole burst's result comes a round trip after it, a lossy one's only
// after lumorx's idle time too. Any trial may lose (a path that loses at
// random loses from the smallest burst), so every trial is waited for as
// long as a lossy one's result took: a shorter wait would take a lossy
// trial's late result for a lost one, and its trial, gone again while
// lumorx still waits for the missing datagrams, would fill them in.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace lumo {

/// What a wait adds to the delay it expects, beyond a quarter of it again:
/// a busy host's late timers. A wait too short costs a trial, which goes
/// again with a wait twice as long.
inline constexpr std::chrono::milliseconds RESULT_WAIT_SLACK{30};
/// The least wait for a trial that may lose before a lossy trial's result
/// has come: lumorx's idle time is not known yet.
inline constexpr std::chrono::milliseconds FIRST_LOSSY_WAIT{1000};

/// The delays of a search's results so far, and which bursts lost.
class ResultDelays {
 public:
  /// Notes the result of a burst that lost some (`lossy`) or none, `delay`
  /// after its last datagram had left.
  void add(bool lossy, std::chrono::milliseconds delay);

  /// The wait for the result of the next trial: `limit` (--wait) until a
  /// result has come; then one and a quarter times the longest delay of
  /// any result and RESULT_WAIT_SLACK, at least FIRST_LOSSY_WAIT until a
  /// lossy result has come. Doubled for each result missed in a row before
  /// this trial (`missed`), never more than `limit`.
  std::chrono::milliseconds deadline(int missed, std::chrono::milliseconds limit) const;

 private:
  std::optional<std::chrono::milliseconds> longest_;
  bool lossy_came_ = false;
};

/// How many times in a row a trial of a search may go again for want of a
/// result, the search having run `trials` so far: a tenth of them, at
/// least 5. Beyond that the results have stopped coming, and the search
/// stops; results lost now and then cost only their trials.
int retry_budget(std::size_t trials);

}  // namespace lumo
