// Results as JSON Lines: one object per measurement, appended to a file
// and flushed at once, for scripts and monitoring.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "server/measuring_loop.h"

namespace lumo {

/// The JSON object of one measurement on `port`, reported at `when`, as one
/// line without its line feed.
std::string results_line(const Measured& measured, std::uint16_t port,
                         std::chrono::system_clock::time_point when);

/// The file the results are appended to.
class ResultsFile {
 public:
  ResultsFile() = default;
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  /// Opens `path` for appending, creating it; false with errno.
  bool open(const std::string& path);
  /// Appends the line of one measurement and flushes it.
  void append(const Measured& measured, std::uint16_t port);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace lumo
