// How long a search waits for each trial's result. Results cross the path
// under test, which loses datagrams: a lost result should cost a moment,
// not the whole --wait. Once results have come, their delays (from the
// burst's last datagram to the result, lumorx's idle time included where a
// trial lost) say how long the next one may take.
#pragma once

#include <chrono>
#include <optional>

namespace lumo {

/// The least wait for a result once results have come.
inline constexpr std::chrono::milliseconds LEAST_RESULT_WAIT{1000};

/// The wait for the next result of a search: `limit` (--wait) until a
/// result has come (`longest_delay` none); then four times the longest
/// delay of a result so far, at least LEAST_RESULT_WAIT, and doubled for
/// each result missed in a row before this trial (`missed`: a lossy
/// trial's result, which waits for lumorx's idle time, may be the first to
/// take longer), never more than `limit`.
std::chrono::milliseconds result_deadline(std::optional<std::chrono::milliseconds> longest_delay,
                                          int missed, std::chrono::milliseconds limit);

/// How many times in a row a trial of a search may go again for want of a
/// result, the search having run `trials` so far: a tenth of them, at
/// least 5. Beyond that the results have stopped coming, and the search
/// stops; results lost now and then cost only their trials.
int retry_budget(std::size_t trials);

}  // namespace lumo
