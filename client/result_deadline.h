// How long a search waits for each trial's result. Results cross the path
// under test, which loses datagrams: a lost result should cost a moment,
// not the whole --wait. Once results have come, their delays (from the
// burst's last datagram to the result) say how long the next one may take:
// a whole burst's result comes a round trip after it, a lossy one's only
// after lumorx's idle time too, so each kind is waited for as long as its
// own results took.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
  /// Notes the result of a burst of `packets` a thread that lost some
  /// (`lossy`) or none, `delay` after its last datagram had left.
  void add(std::int32_t packets, bool lossy, std::chrono::milliseconds delay);

  /// The wait for the result of the next trial, of `packets` a thread:
  /// `limit` (--wait) until a result has come. Then, for a burst no larger
  /// than a whole one and at most three quarters of every lossy one (near
  /// the least burst that lost, a burst may lose one time and not the
  /// next), one and a quarter times the longest delay of a whole burst's
  /// result and RESULT_WAIT_SLACK; for any other, the same of the longest
  /// delay of any result (at least FIRST_LOSSY_WAIT until a lossy one has
  /// come).
  /// Doubled for each result missed in a row before this trial (`missed`:
  /// a burst may lose where none did before), never more than `limit`.
  std::chrono::milliseconds deadline(std::int32_t packets, int missed,
                                     std::chrono::milliseconds limit) const;

 private:
  std::optional<std::chrono::milliseconds> whole_;
  std::optional<std::chrono::milliseconds> lossy_;
  std::int32_t largest_whole_ = 0;
  std::optional<std::int32_t> least_lossy_;
};

/// How many times in a row a trial of a search may go again for want of a
/// result, the search having run `trials` so far: a tenth of them, at
/// least 5. Beyond that the results have stopped coming, and the search
/// stops; results lost now and then cost only their trials.
int retry_budget(std::size_t trials);

}  // namespace lumo
