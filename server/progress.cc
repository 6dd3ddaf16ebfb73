/*
 * Turns a phase's counts and remaining time into one status sentence and keeps it on a single
 * terminal line. ProgressLine::update hands its numbers to progress_text, which has duration_text
 * word the time bound. Whether a line is shown is remembered between calls, so that rewriting is
 * throttled and erasing happens only when there is something to erase.
 */
#include "server/progress.h"

#include <algorithm>
#include <iterator>

namespace lumo {

std::string duration_text(std::chrono::seconds duration) {
  struct Unit {
    long seconds;
    const char* name;
  };
  static constexpr Unit UNITS[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
  // A negative duration counts as 0, which reaches no unit in the loop and so comes out as "0 s".
  const long total = std::max<long>(0, static_cast<long>(duration.count()));
  for (std::size_t i = 0; i + 1 < std::size(UNITS); ++i) {
    if (total < UNITS[i].seconds) continue;
    // An upper bound: what the two units leave out rounds up, and where
    // that fills the larger unit (24 h), the next one up says it.
    std::size_t level = i;
    long rounded = 0;
    for (;;) {
      const long step = UNITS[level + 1].seconds;
      // Each pass rounds `total` itself, not the last result: 86399 s rounds up to 86400 in
      // minutes, which fills a day, so it is rounded again in hours and reads "1 d".
      rounded = (total + step - 1) / step * step;
      if (level == 0 || rounded < UNITS[level - 1].seconds) break;
      --level;
    }
    std::string text = std::to_string(rounded / UNITS[level].seconds) + " " + UNITS[level].name;
    const long rest = rounded % UNITS[level].seconds / UNITS[level + 1].seconds;
    if (rest > 0) text += " " + std::to_string(rest) + " " + UNITS[level + 1].name;
    return text;
  }
  return std::to_string(total) + " s";
}

std::string progress_text(std::int32_t received, std::int32_t expected,
                          std::chrono::seconds report_at_most,
                          std::optional<std::uint32_t> host_drops, bool suggest_idle) {
  std::string text = "Received " + std::to_string(received) + " of " + std::to_string(expected) +
                     ", " + std::to_string(expected - received) +
                     " missing: the counts in at most " + duration_text(report_at_most);
  if (host_drops && *host_drops > 0) {
    text += "; this host's queue dropped " + std::to_string(*host_drops);
  }
  if (suggest_idle) text += "; start lumorx with --idle=SECONDS to end lossy measurements sooner";
  return text;
}

void ProgressLine::update(std::int32_t received, std::int32_t expected,
                          std::chrono::seconds report_at_most,
                          std::optional<std::uint32_t> host_drops, bool suggest_idle) {
  if (terminal_ == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - written_ < std::chrono::seconds{1}) return;
  // Back to the start of the line, the text, and the rest of the line cleared.
  std::fprintf(terminal_, "\r%s\033[K",
               progress_text(received, expected, report_at_most, host_drops, suggest_idle).c_str());
  // The text ends without a newline, so a buffered stream could hold it back without this.
  std::fflush(terminal_);
  shown_ = true;
  written_ = now;
}

void ProgressLine::erase() {
  // With a null terminal `shown_` stays false, so the writes below never meet it.
  if (!shown_) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  shown_ = false;
}

}  // namespace lumo
