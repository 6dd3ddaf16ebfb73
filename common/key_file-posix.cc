#include "common/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/status.h"

namespace lumo {

std::optional<SharedKey> read_key_file(const std::string& path, std::string* why) {
  why->clear();
  // Without blocking: a pipe or a device is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *why = Status::from_errno().text();
    return std::nullopt;
  }
  std::string contents;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    *why = Status::from_errno().text();
  } else if (!S_ISREG(status.st_mode)) {
    *why = "it is not a regular file";
  } else if ((status.st_mode & (S_IROTH | S_IWOTH | S_IWGRP)) != 0) {
    // As ssh does with a private key: a secret that others may read is no
    // longer a secret, and one that they may write is theirs.
    *why = "other users may read or change it (chmod 600 it)";
  } else {
    char buffer[MOST_KEY_BYTES + 3];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *why = Status::from_errno().text();
        break;
      }
      if (got == 0) break;
      contents.append(buffer, static_cast<std::size_t>(got));
      if (contents.size() > MOST_KEY_BYTES + 2) break;
    }
    ::explicit_bzero(buffer, sizeof buffer);
  }
  ::close(fd);
  if (!why->empty()) return std::nullopt;
  std::optional<SharedKey> key = key_of(contents, why);
  ::explicit_bzero(contents.data(), contents.size());
  return key;
}

}  // namespace lumo
