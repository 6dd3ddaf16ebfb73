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

/// The text of the status line: what was received so far, the iterations
/// left, the most seconds until the report, and the host's drops when there
/// are any.
std::string progress_text(std::int32_t received, std::int32_t left,
                          std::chrono::seconds report_at_most,
                          std::optional<std::uint32_t> host_drops);

class ProgressLine {
 public:
  /// Shows on `terminal`; nullptr shows nothing.
  explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Rewrites the line, unless it was written less than a second ago.
  void update(std::int32_t received, std::int32_t left, std::chrono::seconds report_at_most,
              std::optional<std::uint32_t> host_drops);
  /// Erases the line, so that the console shows only what came before it.
  void erase();

 private:
  std::FILE* terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point written_{};
};

}  // namespace lumo
