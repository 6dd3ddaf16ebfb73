#include "server/progress.h"

namespace lumo {

std::string progress_text(std::int32_t received, std::int32_t left,
                          std::chrono::seconds report_at_most,
                          std::optional<std::uint32_t> host_drops) {
  std::string text = "Received " + std::to_string(received) + " so far, " + std::to_string(left) +
                     " to go: the counts in at most " + std::to_string(report_at_most.count()) +
                     " s";
  if (host_drops && *host_drops > 0) {
    text += "; this host's queue dropped " + std::to_string(*host_drops);
  }
  return text;
}

void ProgressLine::update(std::int32_t received, std::int32_t left,
                          std::chrono::seconds report_at_most,
                          std::optional<std::uint32_t> host_drops) {
  if (terminal_ == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - written_ < std::chrono::seconds{1}) return;
  // Back to the start of the line, the text, and the rest of the line cleared.
  std::fprintf(terminal_, "\r%s\033[K",
               progress_text(received, left, report_at_most, host_drops).c_str());
  std::fflush(terminal_);
  shown_ = true;
  written_ = now;
}

void ProgressLine::erase() {
  if (!shown_) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  shown_ = false;
}

}  // namespace lumo
