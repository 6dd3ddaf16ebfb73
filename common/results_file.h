// Results as JSON Lines: one object a line, appended to a file and written
// at once, for scripts and monitoring.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "common/status.h"

namespace lumo {

/// What `ResultsFile::append` has to say on standard error: nothing while
/// lines go in as they should; once when they stop going in, with the
/// system's reason; once when they go in again, with how many were lost.
struct AppendNote {
  enum Kind { none, failing, working_again } kind = none;
  Status reason;
  int lost = 0;
};

/// Prints `note` on `err`, if it has anything to say, for program `name`
/// appending to `path`.
void tell_append(std::FILE* err, const std::string& name, const std::string& path,
                 const AppendNote& note);

/// The file the results are appended to: a regular file of this user's,
/// opened where it is and never through a symbolic link.
class ResultsFile {
 public:
  ResultsFile() = default;
  ~ResultsFile();
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  /// Opens `path` for appending, creating it; fails where it cannot be used
  /// (a symbolic link, not a regular file, another user's, a file with
  /// other names, or the system's reason).
  Status open(const std::string& path);
  /// Whether `path` names this file.
  bool is_at(const std::string& path) const;
  /// Removes the file again where `open` made it and nothing is in it: the
  /// start-up was refused after all.
  void discard();
  /// Appends `line` and a line feed in one write. A line that does not go in
  /// whole is cut off again, so the file holds only whole lines.
  AppendNote append(const std::string& line);
  /// The lines appended whole so far.
  int written() const { return written_; }

 private:
  // What an append that failed for `reason` (0: none) comes to: the note
  // for the first that fails and for the first that works again.
  AppendNote book(int reason);

  int fd_ = -1;
  std::string path_;
  bool created_ = false;
  int lost_ = 0;
  int written_ = 0;
};

}  // namespace lumo
