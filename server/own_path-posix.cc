/*
 * Resolves the /proc/self/exe link; readlink adds no terminating null, so the string is built from
 * its length.
 */
#include "server/own_path.h"

#include <unistd.h>

#include <climits>

namespace lumo {

std::string own_path(const char* fallback) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : fallback;
}

}  // namespace lumo
