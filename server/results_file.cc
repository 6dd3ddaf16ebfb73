/*
 * Appends one JSON object per measurement to a file. append builds the object through results_line
 * with the current time, adds the line feed and flushes, so that a reader of the file need not
 * wait for it to be closed. open has to succeed first; until then append does nothing.
 */
#include "server/results_file.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace lumo {
namespace {

double seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// The calendar fields come from the whole seconds and the fraction from the milliseconds since the
// epoch modulo 1000, so 6007 ms past the minute end up as 06.007. gmtime_r gives UTC, which the
// closing Z promises.
std::string rfc3339(std::chrono::system_clock::time_point when) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(when);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace

std::string results_line(const Measured& measured, std::uint16_t port,
                         std::chrono::system_clock::time_point when) {
  const PhaseResult& result = measured.result;
  const LossPattern& pattern = measured.pattern;
  // The losses are derived from this product: 2 threads of 5 packets make 10 expected, and with 8
  // received 2 are lost.
  const std::int32_t expected = measured.announced.threads * measured.announced.packets;
  // Made an array from the start, so that a pattern without threads is written as [] and not as
  // null.
  nlohmann::json per_thread = nlohmann::json::array();
  for (std::size_t thread = 0; thread < pattern.per_thread.size(); ++thread) {
    per_thread.push_back({{"thread", thread},
                          {"received", pattern.per_thread[thread].received},
                          {"longest_loss_run", pattern.per_thread[thread].longest_run}});
  }
  nlohmann::json line = {
      {"time", rfc3339(when)},
      {"port", port},
      {"threads", measured.announced.threads},
      {"packets", measured.announced.packets},
      {"expected", expected},
      {"received", result.received},
      {"lost", expected - result.received},
      {"copies", result.copies},
      {"rejected", result.rejected},
      {"timeouts", result.timeouts},
      {"host_drops", nullptr},
      {"duration_seconds", seconds(result.duration)},
      {"arrival_seconds", seconds(result.arrival)},
      {"reordered", result.reordered},
      {"per_thread", per_thread},
      {"loss_runs", pattern.runs},
      {"longest_loss_run", pattern.longest_run},
      {"mean_loss_run", pattern.mean_run},
      {"losses_by_tenth", pattern.by_position},
  };
  // Replaces the null set above, so the key is present in either case and a reader can tell
  // unknown from 0.
  if (measured.host_drops) line["host_drops"] = *measured.host_drops;
  return line.dump();
}

ResultsFile::~ResultsFile() {
  // fclose must not be given a null pointer, which file_ is when open was not called or failed.
  if (file_ != nullptr) std::fclose(file_);
}

bool ResultsFile::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void ResultsFile::append(const Measured& measured, std::uint16_t port) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%s\n",
               results_line(measured, port, std::chrono::system_clock::now()).c_str());
  std::fflush(file_);
}

}  // namespace lumo
