/*
 * Keeps count of lines written and lost, and words the notes so that a run of failures is told
 * once at its start and once at its end.
 */
#include "common/results_file.h"

#include <cstdio>

#include "common/console.h"

namespace lumo {

void tell_append(std::FILE* err, const std::string& name, const std::string& path,
                 const AppendNote& note) {
  if (note.kind == AppendNote::failing) {
    std::fprintf(err, "%s: cannot append results to %s: %s; the measurements go on without it\n",
                 name.c_str(), printable(path).c_str(), note.reason.text().c_str());
  } else if (note.kind == AppendNote::working_again) {
    std::fprintf(err, "%s: results go to %s again; the %d measurements before went unrecorded\n",
                 name.c_str(), printable(path).c_str(), note.lost);
  }
}

AppendNote ResultsFile::book(int reason) {
  if (reason == 0) {
    // After three failures in a row, the next success gives working_again with 3 lost, and the
    // count starts anew.
    AppendNote note = lost_ == 0 ? AppendNote{} : AppendNote{AppendNote::working_again, {}, lost_};
    lost_ = 0;
    ++written_;
    return note;
  }
  return lost_++ == 0 ? AppendNote{AppendNote::failing, Status::failure(reason), 0} : AppendNote{};
}

}  // namespace lumo
