// The status line of a reading phase that waits: on a terminal only, shown
// from the timeout path, rewritten in place at most once a second, and
// erased before anything else is printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace lumo {

/// A span of time as people read it, as an upper bound: "40 s", "3 min 20 s",
/// "5 h 12 min", "8 d 22 h"; the two largest units, the smaller left out
/// when it is 0, and what they leave out rounded up (24 h 59 min is "1 d
/// 1 h").
std::string duration_text(std::chrono::seconds duration);

/// The text of the status line: what was received of the `expected`, what
/// is missing, the most time until the report, the host's drops when there
/// are any, and with `suggest_idle` (a wait of over a minute without
/// --idle) how to end such phases sooner.
std::string progress_text(std::int32_t received, std::int32_t expected,
                          std::chrono::seconds report_at_most,
                          std::optional<std::uint32_t> host_drops, bool suggest_idle = false);

class ProgressLine {
 public:
  /// Shows on `terminal`; nullptr shows nothing.
  explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Rewrites the line, unless it was written less than a second ago.
  void update(std::int32_t received, std::int32_t expected, std::chrono::seconds report_at_most,
              std::optional<std::uint32_t> host_drops, bool suggest_idle = false);
  /// Erases the line, so that the console shows only what came before it.
  void erase();

 private:
  std::FILE* terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point written_{};
};

}  // namespace lumo
